# Sourced by the scripts in tools/: finds CPython 3.11 and makes or reuses a
# virtual environment with it, so that nothing is ever installed into the
# interpreter that happens to come first on the PATH (on Debian and Ubuntu
# the system's pip refuses to, and elsewhere it would change the user's
# packages).
#
#   TAVRIN_PYTHON  the interpreter to make environments with (default: the
#                  first CPython 3.11 among python3.11 and python3); an
#                  existing environment of another interpreter is refused
#
# tavrin_venv DIR makes DIR unless it already holds a working environment of
# Python 3.11, and prints the absolute path of DIR/bin/python; it fails with a
# one-line reason.

tavrin_base_python() {
    local candidates=(python3.11 python3) candidate path
    [[ -z ${TAVRIN_PYTHON:-} ]] || candidates=("$TAVRIN_PYTHON")
    for candidate in "${candidates[@]}"; do
        path=$(command -v "$candidate") || continue
        if "$path" -c 'import sys; sys.exit(sys.implementation.name != "cpython" or sys.version_info[:2] != (3, 11))' \
            2>/dev/null; then
            echo "$path"
            return 0
        fi
    done
    echo "error: tavrin needs CPython 3.11, and found none among: ${candidates[*]} (set TAVRIN_PYTHON to one)" >&2
    return 1
}

tavrin_venv() {
    local dir=$1 base
    [[ $dir == /* ]] || dir=$PWD/$dir  # callers may change directory, and CMake runs tools from elsewhere
    if [[ -x $dir/bin/python ]] && "$dir/bin/python" -m pip --version >/dev/null 2>&1; then
        if ! "$dir/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 11))'; then
            echo "error: $dir holds a virtual environment of another Python version; remove it" >&2
            return 1
        fi
        # Reusing an environment of another interpreter would quietly test
        # that one instead of the one asked for.
        if [[ -n ${TAVRIN_PYTHON:-} ]]; then
            base=$(tavrin_base_python) || return 1
            if [[ $("$dir/bin/python" -c 'import sys; print(sys.base_prefix)') != \
                  $("$base" -c 'import sys; print(sys.base_prefix)') ]]; then
                echo "error: $dir holds a virtual environment of another Python than $base (TAVRIN_PYTHON); remove it" >&2
                return 1
            fi
        fi
        echo "$dir/bin/python"
        return 0
    fi
    base=$(tavrin_base_python) || return 1
    # Debian and Ubuntu ship venv and ensurepip in a package of their own.
    if ! "$base" -c 'import ensurepip, venv' 2>/dev/null; then
        echo "error: $base cannot make virtual environments (no venv or ensurepip module); on Debian or Ubuntu: apt-get install python3.11-venv" >&2
        return 1
    fi
    # A folder left by a failed attempt is made again; anything else is not ours to remove.
    if [[ -e $dir && ! -e $dir/pyvenv.cfg ]]; then
        echo "error: $dir exists and is not a virtual environment" >&2
        return 1
    fi
    echo "making the virtual environment $dir with $base" >&2
    "$base" -m venv --clear "$dir" >&2 || { echo "error: $base -m venv $dir failed" >&2; return 1; }
    "$dir/bin/python" -m pip install --quiet --upgrade pip >&2 || { echo "error: cannot upgrade pip in $dir" >&2; return 1; }
    echo "$dir/bin/python"
}
