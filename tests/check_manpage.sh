#!/usr/bin/env bash
# check_manpage.sh GROFF PAGE [-- COMMAND [ARG...]]...
#
# Renders PAGE with "groff -man -ww -z" and fails on any warning.  Each
# COMMAND prints a help text (its exit status does not matter); every option
# the help text lists (an indented line that begins with -x or --name) must be
# named in the page, so that an option added to a program without its manual
# entry fails here.
set -uo pipefail
groff=$1 page=$2
shift 2

warnings=$("$groff" -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$page: groff warns:"
  echo "$warnings"
  exit 1
fi

missing=()
while [ $# -gt 0 ]; do
  [ "$1" = -- ] || { echo "check_manpage.sh: expected --, got '$1'" >&2; exit 2; }
  shift
  cmd=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do cmd+=("$1"); shift; done
  help=$("${cmd[@]}" 2>&1)
  options=$(printf '%s\n' "$help" | awk '/^ +-/ { n = split($1, o, ","); for (i = 1; i <= n; i++) if (o[i] ~ /^--?[A-Za-z]/) print o[i] }' | sort -u)
  [ -n "$options" ] || { echo "no options found in the help text of: ${cmd[*]}"; exit 1; }
  for o in $options; do
    # In roff source every hyphen of an option is written \-.
    grep -qF -- "${o//-/\\-}" "$page" || missing+=("$o (${cmd[0]##*/})")
  done
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "$page does not describe these options of the help text:"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
