# Shell helpers for tests that need a real X display: sourced, not run.
# start_xvfb starts a private Xvfb on a free display number and exports
# DISPLAY; the EXIT trap stops it (and any program started with start_bg).
XVFB_PID=""
BG_PIDS=()

cleanup_xvfb() {
    local p i
    for p in "${BG_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    # A program ends by saving its settings: let it finish (at most 10 s)
    # before its folder goes.
    for p in "${BG_PIDS[@]}"; do
        for i in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup_xvfb EXIT

start_xvfb() {  # [WxHxD]
    local geometry=${1:-1280x800x24} fifo display
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$fifo" 2>/dev/null &
    XVFB_PID=$!
    read -r -t 30 display <"$fifo" || { echo "Xvfb did not start" >&2; rm -f "$fifo"; exit 1; }
    rm -f "$fifo"
    export DISPLAY=":$display"
    unset WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=xcb
}

start_bg() {  # command...: starts it in the background, its pid in BG_PID
    "$@" &
    BG_PID=$!
    BG_PIDS+=("$BG_PID")
}

# Waits up to 30 s for a window whose name matches the regular expression;
# prints its id.
wait_window() {
    local i id
    for i in $(seq 300); do
        id=$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.1
    done
    echo "no window named $1" >&2
    return 1
}
