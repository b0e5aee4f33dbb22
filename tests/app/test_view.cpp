/*
 * Checks how a centre and a zoom become the four bounds of a viewport: the starting view, a series
 * of positive and negative zooms, and zoom zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "firmware/app/view.hpp"

namespace {

TEST(ViewToViewport, FirstViewCoversTheWholeSet)
{
    app::Viewport v{};
    app::view_to_viewport(app::FIRST_VIEW, v);
    EXPECT_FLOAT_EQ(v.x_min, -3.0577533F);
    EXPECT_FLOAT_EQ(v.x_max, 2.0577533F);
    EXPECT_FLOAT_EQ(v.y_min, -1.9183149F);
    EXPECT_FLOAT_EQ(v.y_max, 1.9183149F);
}

// Each zoom step is 0.2; below zero the half-width turns negative and the frame is reversed.
TEST(ViewToViewport, HalfWidthFollowsTheZoom)
{
    const struct {
        double zoom;
        double half_width;
    } cases[] = {
        {1.73, 0.2155}, {0.93, 0.6517},    {0.53, 1.4308},   {0.33, 2.5578},
        {0.13, 7.2031}, {-0.07, -14.7915}, {-0.27, -4.2262}, {-0.47, -2.6667},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        app::Viewport v{};
        app::view_to_viewport(app::View{0.0, 0.0, c.zoom}, v);
        // With the centre at 0, x_max is the signed half-width itself. At zoom -0.07 it is
        // -14.7915 and x_min is +14.7915, so min exceeds max on both axes.
        EXPECT_NEAR(v.x_max, c.half_width, 5e-5);
        EXPECT_NEAR(v.x_min, -c.half_width, 5e-5);
        EXPECT_NEAR(v.y_max, c.half_width * 0.75, 5e-5);
        EXPECT_EQ(v.x_min > v.x_max, c.zoom < 0.0);
        EXPECT_EQ(v.y_min > v.y_max, c.zoom < 0.0);
    }
}

TEST(ViewToViewport, ZoomZeroGivesInfiniteBounds)
{
    app::Viewport v{};
    app::view_to_viewport(app::View{-0.5, 0.0, 0.0}, v);
    // The signs are checked too, because an infinity of the wrong sign would reverse the frame.
    EXPECT_TRUE(std::isinf(v.x_min) && v.x_min < 0.0F);
    EXPECT_TRUE(std::isinf(v.x_max) && v.x_max > 0.0F);
}

}  // namespace
