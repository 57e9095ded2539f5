# bash completion for parrotix-cli. The commands and options come from the program's own
# help, so that they are always the ones it has.
_parrotix_cli() {
    local cur prev words cword
    _init_completion || return

    local program=${words[0]} command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        --memory) ((i++)) ;;
        -*) ;;
        *)
            command=${words[i]}
            break
            ;;
        esac
    done

    # "  -h, --help  ..." and "  --seed N  ...": the options; those with a value name take one.
    local help
    help=$("$program" help $command 2>/dev/null) || return
    local options valued
    options=$(sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p' <<<"$help")
    # Long and one-letter names of the options that take a value.
    valued="$(sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z-]*\) [A-Z].*/\2/p' <<<"$help")
$(sed -n 's/^  \(-[a-z]\), --[a-z-]* [A-Z].*/\1/p' <<<"$help")"
    if [[ $prev == -* && " "$valued" " == *[[:space:]]$prev[[:space:]]* ]]; then
        # Only a path is a file name; numbers and seconds are the user's to type.
        [[ $prev == --memory ]] && _filedir
        return
    fi

    # After "--" every word is a file.
    local dashes=""
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && dashes=1
    done

    if [[ $cur == -* && -z $dashes ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
    "")
        COMPREPLY=($(compgen -W "$(sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p' \
            <<<"$help")" -- "$cur"))
        ;;
    learn | merge) _filedir ;;
    help)
        if [[ $prev == help ]]; then
            COMPREPLY=($(compgen -W "$("$program" help 2>/dev/null |
                sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p')" -- "$cur"))
        fi
        ;;
    esac
} &&
    complete -F _parrotix_cli parrotix-cli
