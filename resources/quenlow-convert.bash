# bash completion for quenlow-convert                       -*- shell-script -*-
# Needs nothing from the bash-completion package, so that sourcing it alone works too.

_quenlow_convert()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--out-dir=DIR" comes as three words, "=" being a word break.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    COMPREPLY=()
    case $prev in
        -o)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --o | --ou | --out*)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --int*)
            return ;;
    esac

    local word decode= ended=
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
            --) ended=1 ;;
            --dec*) [[ $ended ]] || decode=1 ;;
        esac
    done

    if [[ $cur == -* && ! $ended ]]; then
        local options='--html --text --force-text --writeln --body-only --no-squeeze --squeeze-source
            --exact --insert --into --decode --demo --force --out-dir --help --version'
        [[ $cur == -- || $cur == --?* ]] || options+=' -o -h -V'
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    # Sources by their extension, as the converter picks the mode; scripts for --decode.
    local pattern='!*.@([Hh][Tt][Mm]|[Hh][Tt][Mm][Ll]|[Ss][Hh][Tt][Mm][Ll]|[Tt][Xx][Tt])'
    [[ $decode ]] && pattern='!*.[Jj][Ss]'
    local had_extglob=1
    shopt -q extglob || { had_extglob=; shopt -s extglob; }
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -X "$pattern" -- "$cur"; compgen -d -- "$cur")
    [[ $had_extglob ]] || shopt -u extglob
}
complete -F _quenlow_convert quenlow-convert
