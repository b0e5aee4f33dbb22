# Sourced by the scripts that drive OpenOCD against the emulated board: the run names its ST-LINK
# port only in what it says, and everything it says before that is still the user's to read.
stlink_listening="stlink server listening on 127.0.0.1:"

# Passes on what the run says on descriptor 3 up to the line naming its port, and sets port to
# that port (empty when the run ended without naming one).
read_stlink_port() {
    port=
    while IFS= read -r line <&3; do
        echo "$line"
        case $line in
        "$stlink_listening"*) port=${line#"$stlink_listening"}; return 0 ;;
        esac
    done
}
