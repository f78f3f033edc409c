# bash completion for dorvex                               -*- shell-script -*-
# Options, the algorithm names after --algo, files after -l, directories
# everywhere else. Needs nothing from the bash-completion package, so it also
# works when sourced on its own.

_dorvex()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    # With "=" in COMP_WORDBREAKS, "--algo=bl" arrives as "--algo" "=" "bl".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # One candidate per line, so that names with blanks stay whole.
    COMPREPLY=()
    case $prev in
        --algo)
            mapfile -t COMPREPLY < <(compgen -W 'md5 sha512 blake3' -- "$cur")
            return
            ;;
        -l | --log-file)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --index-name | --ignore-name | -w | --workers)
            return
            ;;
    esac

    # After "--" every word is a path.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && break
    done
    if [[ $cur == -* ]] && ((i == COMP_CWORD)); then
        mapfile -t COMPREPLY < <(compgen -W '-h --help -u --update --show-ignored-only
            --algo -f --force -s --skip-symlinks -l --log-file --log-verbose
            --index-name --ignore-name -w --workers --plain -q --quiet
            -v --verbose' -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
} &&
    complete -F _dorvex dorvex

# ex: filetype=sh
