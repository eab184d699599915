# Sourced by the tests that need a clean Debian bookworm root, made by debootstrap from the
# mirror this machine's apt uses, and cached as build/chroot/bookworm.tar (debootstrap takes
# about a minute; DARTEM_CHROOT_FRESH=1 makes it again). Needs root and the network to the
# mirror. The caller defines fail and step, sets root (a folder under build/chroot) and calls
# make_clean_root, and remove_clean_root on its way out.

# The first Debian mirror serving bookworm itself, in either format of apt's source lists.
bookworm_mirror() {
    local list
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$list" ] && awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++;
            if ($2 ~ /^\[/) i++; if ($(i + 1) == "bookworm") print $i }' "$list"
    done
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -f "$list" ] && awk 'BEGIN { RS = ""; FS = "\n" } {
            uri = ""; suite = 0
            for (l = 1; l <= NF; l++) {
                if ($l ~ /^URIs:/) { split($l, u, " "); uri = u[2] }
                if ($l ~ /^Suites:/) { n = split($l, s, " "); for (k = 2; k <= n; k++) if (s[k] == "bookworm") suite = 1 }
            }
            if (uri != "" && suite) print uri }' "$list"
    done | head -n 1
}

make_clean_root() {
    local cache=build/chroot/bookworm.tar mirror
    mkdir -p build/chroot
    rm -rf --one-file-system "$root"
    if [ ! -f "$cache" ] || [ "${DARTEM_CHROOT_FRESH:-0}" = 1 ]; then
        mirror=$(bookworm_mirror)
        [ -n "$mirror" ] || fail "no bookworm mirror in /etc/apt/sources.list*"
        step "debootstrap bookworm from $mirror"
        debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
            { tail -n 30 "$root.debootstrap.log"; fail "debootstrap failed"; }
        tar -C "$root" -cf "$cache" .
    else
        step "the fresh root from $cache"
        mkdir -p "$root"
        tar -C "$root" -xf "$cache"
    fi
    mount -t proc proc "$root/proc"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
}

remove_clean_root() {
    if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
    rm -rf --one-file-system "$root" "$root.debootstrap.log"
}

root_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive)
in_root() { chroot "$root" "${root_env[@]}" "$@"; }
