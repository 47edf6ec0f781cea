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

# Expects the first line of file $1 to read $2; $3 names the file for the report.
expect_file() {
    local path=$1 want=$2 what=$3 got="<missing>"
    [[ -f $path ]] && got=$(head -n1 "$path")
    if [[ $got == "$want" ]]; then
        pass "$what holds \"$want\""
    else
        fail "$what holds \"$got\", expected \"$want\""
    fi
}

# Milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
