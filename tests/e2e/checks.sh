# Checks on files the game leaves behind. Sourced through lib.sh.

# Prints a line that changes whenever the file, folder or link at $1 does: kind, mode,
# owner, size, times, link target and content hash (or folder listing).
fingerprint() {
    local path=$1
    if [[ ! -e $path && ! -L $path ]]; then
        echo "<missing>"
        return
    fi
    stat -c '%F %a %u:%g %s %y %z' -- "$path"
    if [[ -L $path ]]; then
        echo "-> $(readlink -- "$path")"
        [[ -e $path ]] && echo "the link's target exists"
    elif [[ -d $path ]]; then
        ls -lA --time-style=full-iso -- "$path"
    elif [[ -r $path ]]; then
        sha256sum <"$path"
    else
        echo "<unreadable here>"
    fi
}
