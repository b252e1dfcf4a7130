# bash completion for hlqvr: the commands, the options, and file names
# after --file.
_hlqvr() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "seal open inspect --help --version" -- "$cur")
    return
  fi
  case "$prev" in
    -f | --file)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -j | --jobs)
      mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 16" -- "$cur")
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--file --json --raw --jobs --quiet --verbose --help --version" -- "$cur")
  fi
}
complete -o default -F _hlqvr hlqvr
