#!/bin/sh
# Runs one journey of the real program from outside, the way a screen-reader user meets it:
#   tests/e2e/run-journey.sh BUILD_DIR JOURNEY [JOURNEY...]
# Each run gets its own network namespace (when it may make one), HOME, session bus with gnome-keyring,
# X server, window manager, accessibility bus and notification server. What a failed journey leaves
# (screenshot, the program's and the stand-in's logs) is in BUILD_DIR/e2e/JOURNEY/.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if [ "$#" -lt 2 ]; then
    echo "run-journey: usage: run-journey.sh BUILD_DIR JOURNEY..." >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
name=$(echo "$*" | tr ' ' '+')
out="$build/e2e/$name"

case "${QUORLAI_E2E_STAGE:-}" in
'')
    for tool in Xvfb openbox xdotool scrot /usr/bin/python3 /usr/libexec/at-spi-bus-launcher gdbus; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "run-journey: $tool is missing (scripts/setup installs it)" >&2
            exit 1
        fi
    done
    rm -rf "$out" && mkdir -p "$out" || exit 1
    # The program talks to the stand-in on the build's fixed local port: a private loopback lets journeys
    # run side by side. Without one (not root), CTest holds the port's lock instead.
    if unshare --net true 2>/dev/null; then
        QUORLAI_E2E_STAGE=network QUORLAI_E2E_PRIVATE_NET=1 exec unshare --net "$0" "$build" "$@"
    fi
    QUORLAI_E2E_STAGE=session QUORLAI_E2E_PRIVATE_NET=0 exec "$here/../support/with-keyring.sh" "$0" "$build" "$@"
    ;;
network)
    ip link set lo up || exit 1
    QUORLAI_E2E_STAGE=session exec "$here/../support/with-keyring.sh" "$0" "$build" "$@"
    ;;
session)
    ;;
*)
    echo "run-journey: unknown stage $QUORLAI_E2E_STAGE" >&2
    exit 2
    ;;
esac

# On the private session bus with the keyring (HOME, XDG folders and TMPDIR are private here).
unset QUORLAI_E2E_STAGE
children=""
stop_children() {
    for pid in $children; do kill "$pid" 2>/dev/null; done
    for pid in $children; do wait "$pid" 2>/dev/null; done
}
trap stop_children EXIT
trap 'exit 143' TERM INT HUP

# A free display: the server names the one it took once it accepts clients.
# Servers starting side by side can take the same number and trip over each other's compiled keymap:
# the loser exits at once, and another try takes the next number.
display=""
for attempt in 1 2 3 4 5; do
    rm -f "$TMPDIR/display"
    mkfifo "$TMPDIR/display" || exit 1
    Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp -noreset 5>"$TMPDIR/display" >"$out/xvfb.log" 2>&1 &
    xvfb=$!
    read -r display <"$TMPDIR/display"
    if [ -n "$display" ]; then
        children="$children $xvfb"
        break
    fi
    wait "$xvfb" 2>/dev/null
done
if [ -z "$display" ]; then
    echo "run-journey: Xvfb did not start" >&2
    cat "$out/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"

openbox --sm-disable >"$out/openbox.log" 2>&1 &
children="$children $!"

# The accessibility bus; Qt finds it through the session bus and speaks to it when this is set.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$out/at-spi.log" 2>&1 &
children="$children $!"
if ! gdbus wait --session --timeout 30 org.a11y.Bus >/dev/null 2>&1; then
    echo "run-journey: the accessibility bus did not appear" >&2
    cat "$out/at-spi.log" >&2
    exit 1
fi
export NO_AT_BRIDGE=0 GTK_MODULES=
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

# Notifications go to a real server, as on a desktop.
/usr/lib/notification-daemon/notification-daemon >"$out/notifications.log" 2>&1 &
children="$children $!"
if ! gdbus wait --session --timeout 30 org.freedesktop.Notifications >/dev/null 2>&1; then
    echo "run-journey: the notification server did not appear" >&2
    cat "$out/notifications.log" >&2
    exit 1
fi

PYTHONDONTWRITEBYTECODE=1 QUORLAI_E2E_SOURCE="$source_dir" QUORLAI_E2E_BUILD="$build" QUORLAI_E2E_OUT="$out" \
    /usr/bin/python3 "$here/journeys.py" "$@"
status=$?
if [ "$status" -eq 0 ]; then
    # A passed journey leaves nothing behind but its folder.
    rm -rf "$out"
fi
exit "$status"
