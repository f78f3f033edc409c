# bash completion for dorvex-restore                       -*- shell-script -*-
# Options, a directory after --from, directories everywhere else. Needs
# nothing from the bash-completion package, so it also works when sourced on
# its own.

_dorvex_restore()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    # With "=" in COMP_WORDBREAKS, "--from=/mn" arrives as "--from" "=" "/mn".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # One candidate per line, so that names with blanks stay whole.
    COMPREPLY=()
    case $prev in
        --index-name | --ignore-name | -w | --workers)
            return
            ;;
    esac

    # After "--" every word is a path.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && break
    done
    if [[ $cur == -* && $prev != --from ]] && ((i == COMP_CWORD)); then
        mapfile -t COMPREPLY < <(compgen -W '-h --help --from --dry-run --json
            -s --skip-symlinks --index-name --ignore-name -w --workers' -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
} &&
    complete -F _dorvex_restore dorvex-restore

# ex: filetype=sh
