# shellcheck shell=bash
# Sourced by the scripts that need to know the ABIs: reads cmake/abis.tsv, the
# one table of them (its columns are described there), and answers from it.
#   abi_names              every ABI, in the table's order
#   abi_get ABI COLUMN     one field ("" where the table says "-"); fails for
#                          an ABI or column the table does not have
#   abi_cell VAR ABI COLUMN
#                          the same field into the variable VAR, in this shell
#                          (no subshell: run_abi.sh runs for every emulated
#                          program, and each fork costs it milliseconds)
#   abis_with COLUMN       the ABIs whose COLUMN is not empty
#   abis_with_isa FILE     the ABIs whose builds give FILE instruction-set
#                          flags of its own (src/core_build.txt's isa entries)
#   abi_host               the ABI of the host's own programs

_abi_table=${BASH_SOURCE[0]%/*}
[ "$_abi_table" != "${BASH_SOURCE[0]}" ] || _abi_table=.
[[ "$_abi_table" == /* ]] || _abi_table=$PWD/$_abi_table
_abi_table=$_abi_table/../../cmake/abis.tsv
_abi_columns=()
_abi_rows=()
declare -gA _abi_cells=()

_abi_load() {
  local -a cells
  local i
  # Tabs are whitespace to read: a run of them is one separator.
  while IFS=$'\t' read -r -a cells; do
    if [ "${#cells[@]}" -eq 0 ] || [[ "${cells[0]}" == \#* ]]; then
      continue
    fi
    if [ "${#_abi_columns[@]}" -eq 0 ]; then
      _abi_columns=("${cells[@]}")
      continue
    fi
    if [ "${#cells[@]}" -ne "${#_abi_columns[@]}" ]; then
      echo "abis.sh: $_abi_table: row ${cells[0]} has ${#cells[@]} fields, want ${#_abi_columns[@]}" >&2
      return 1
    fi
    _abi_rows+=("${cells[0]}")
    for i in "${!cells[@]}"; do
      _abi_cells["${cells[0]}/${_abi_columns[i]}"]=${cells[i]}
    done
  done <"$_abi_table"
}
_abi_load || exit 1

abi_names() {
  printf '%s\n' "${_abi_rows[@]}"
}

abi_cell() {
  local key="$2/$3"
  if [ -z "${_abi_cells[$key]+set}" ]; then
    echo "abis.sh: no '$3' for ABI '$2' in $_abi_table (ABIs: ${_abi_rows[*]})" >&2
    return 2
  fi
  if [ "${_abi_cells[$key]}" = - ]; then
    printf -v "$1" '%s' ""
  else
    printf -v "$1" '%s' "${_abi_cells[$key]}"
  fi
}

abi_get() {
  local _abi_value
  abi_cell _abi_value "$1" "$2" || return
  [ -z "$_abi_value" ] || echo "$_abi_value"
}

abis_with() {
  local abi
  for abi in "${_abi_rows[@]}"; do
    [ "${_abi_cells[$abi/$1]:--}" = - ] || echo "$abi"
  done
}

abis_with_isa() {
  awk -v file="$1" '$1 == "isa" && $3 == file { print $2 }' "$(dirname "$_abi_table")/../src/core_build.txt"
}

# The first row whose processor_match takes `uname -m` and whose bits are the
# host's, as CMake picks a build's ABI.
abi_host() {
  local machine bits abi re
  machine=$(uname -m)
  bits=$(getconf LONG_BIT)
  for abi in "${_abi_rows[@]}"; do
    re=${_abi_cells[$abi/processor_match]}
    if [ "${_abi_cells[$abi/bits]}" = "$bits" ] && [[ "$machine" =~ $re ]]; then
      echo "$abi"
      return 0
    fi
  done
  echo "abis.sh: no ABI in $_abi_table for this host ($machine, $bits-bit)" >&2
  return 1
}
