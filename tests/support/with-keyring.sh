#!/bin/sh
# Runs the command given as arguments against a private Secret Service: a fresh, unlocked
# gnome-keyring on a private D-Bus session, with HOME and the XDG folders in a temporary folder,
# so that tests never see or change a real user's keyring, settings or desktop files.
# Exits with the command's status; fails with 125 when the keyring cannot be set up.
set -u

if [ "$#" -eq 0 ]; then
    echo "with-keyring: usage: with-keyring.sh COMMAND [ARGUMENTS...]" >&2
    exit 125
fi

if [ "${QUORLAI_WITH_KEYRING_STAGE:-}" != inner ]; then
    # Outer stage: the private folders, then a private session bus that runs the inner stage.
    for tool in dbus-run-session gnome-keyring-daemon gdbus setsid mktemp; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "with-keyring: $tool is missing (scripts/setup installs it)" >&2
            exit 125
        fi
    done
    base=$(mktemp -d "${TMPDIR:-/tmp}/quorlai-keyring.XXXXXXXX") || exit 125
    cleanup() { rm -rf "$base"; }
    trap cleanup EXIT
    chmod 700 "$base" || exit 125
    for dir in home data config cache runtime tmp; do
        mkdir -m 700 "$base/$dir" || exit 125
    done
    # The bus, the keyring and the command get a process group of their own, so that a signal to
    # this script (a test timeout, Ctrl-C) ends all of them before the folder is removed. The
    # command keeps this script's standard input, which a background job would otherwise lose.
    exec 3<&0
    HOME="$base/home" \
        XDG_DATA_HOME="$base/data" \
        XDG_CONFIG_HOME="$base/config" \
        XDG_CACHE_HOME="$base/cache" \
        XDG_RUNTIME_DIR="$base/runtime" \
        TMPDIR="$base/tmp" \
        QUORLAI_WITH_KEYRING_STAGE=inner \
        setsid -w dbus-run-session -- "$0" "$@" <&3 3<&- &
    session=$!
    exec 3<&-
    forward() {
        kill -s TERM -- "-$session" 2>/dev/null
        wait "$session"
        kill -s KILL -- "-$session" 2>/dev/null
        exit "$1"
    }
    trap 'forward 129' HUP
    trap 'forward 130' INT
    trap 'forward 143' TERM
    wait "$session"
    status=$?
    # Whatever the command left running (a crashed test's helper, say) must not outlive its folder.
    kill -s KILL -- "-$session" 2>/dev/null
    exit "$status"
fi

# Inner stage, on the private session bus: start the keyring, wait until it serves, run the command.
unset QUORLAI_WITH_KEYRING_STAGE GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
# A desktop name could make the keychain library prefer KWallet over the Secret Service.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION KDE_SESSION_VERSION

# --unlock reads the password of the login keyring from standard input and creates that keyring.
printf 'quorlai-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$TMPDIR/keyring.log" 2>&1 &
daemon=$!
stop_daemon() {
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
}
trap stop_daemon EXIT
trap 'exit 143' TERM

if ! gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1; then
    echo "with-keyring: the Secret Service did not appear on the session bus" >&2
    cat "$TMPDIR/keyring.log" >&2
    exit 125
fi

"$@"
status=$?
exit "$status"
