# Sourced by the other scripts: installs the Debian packages the project needs, quietly
# when they are all there already.
UVC_PACKAGES=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
    libssl-dev openssl 7zip minisign libqt5sql5-sqlite libfontconfig-dev
    libbenchmark-dev
    dpkg-dev lintian
    xvfb xauth xdotool curl imagemagick libx11-dev openbox x11-utils
    bsdutils
    desktop-file-utils appstream udev man-db groff-base systemd
)

uvc_install_deps() {
    local missing=()
    local pkg
    for pkg in "${UVC_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

uvc_build() {
    local dir="$1"; shift
    # Debugging information as line tables only: backtraces keep their files and lines, and
    # the build takes a fifth less time.
    cmake -S "$UVC_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}
