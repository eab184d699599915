# Sourced by the tests that need a clean Debian bookworm root, made by debootstrap from the
# mirror this machine's apt uses, and cached as build/chroot/bookworm.tar (debootstrap takes
# about a minute; DARTEM_CHROOT_FRESH=1 makes it again). Needs root and the network to the
# mirror. The caller defines fail and step, sets root (a folder under build/chroot) and calls
# make_clean_root, and remove_clean_root from its EXIT trap, so the root is unmounted and removed
# also when a step fails. A run killed before its trap could run leaves its mounts behind; the
# next make_clean_root in the tree takes them down first.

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
    remove_clean_root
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

# Everything mounted at or below the root, deepest first (a path sorts after its parent's).
mounts_in_root() {
    awk -v root="$root" '$5 == root || index($5, root "/") == 1 { print $5 }' \
        /proc/self/mountinfo | sort -r
}

# The processes whose root is the clean root, by id.
processes_in_root() {
    local link
    for link in /proc/[0-9]*/root; do
        if [ "$(readlink "$link" 2>/dev/null)" = "$root" ]; then
            link=${link#/proc/}
            echo "${link%/root}"
        fi
    done
}

# A process still running in the root (a server a failed step did not stop) keeps its mounts
# busy: they are ended first, for at most 5 s.
stop_processes_in_root() {
    local pids tries
    for tries in {1..50}; do
        mapfile -t pids < <(processes_in_root)
        [ ${#pids[@]} -gt 0 ] || return 0
        kill -KILL "${pids[@]}" 2>/dev/null || true
        sleep 0.1
    done
}

# Runs from EXIT traps, after a failure as after success: it unmounts everything below the root
# before it removes the folder, and goes on past a mount that will not come down at once (it is
# detached). With a mount still in place it removes nothing: rm's --one-file-system would not
# stop at a bind mount of the same file system.
remove_clean_root() {
    local target left
    stop_processes_in_root
    while read -r target; do
        umount "$target" 2>/dev/null || umount --lazy "$target" || true
    done < <(mounts_in_root)
    left=$(mounts_in_root)
    if [ -n "$left" ]; then
        echo "clean-root: still mounted, $root kept:" $left >&2
        return 1
    fi
    rm -rf --one-file-system "$root" "$root.debootstrap.log" ||
        { echo "clean-root: could not remove $root" >&2; return 1; }
}

root_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive)
in_root() { chroot "$root" "${root_env[@]}" "$@"; }
