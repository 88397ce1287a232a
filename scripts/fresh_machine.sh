#!/usr/bin/env bash
# The README's "Get going" on a new machine: makes a minimal Debian 12 root
# file system with only g++, cmake and git (and sudo for its user), clones
# the commit under test into it and runs the README's commands, taken from
# the README's own text, first as a user without root, then as root.
#
#   scripts/fresh_machine.sh              as root; CI runs it from .ci/run
#   scripts/fresh_machine.sh --commands [README]
#                                         prints the commands it would run
#
# The user (a second copy of the same new root): the first command and
# ./test.sh must each stop with status 1, print the one `sudo apt-get
# install -y ...` line and change nothing (no package, no build tree); then
# the user runs that line, the first command builds, and `cmake --install`
# and `man rankpair` work for them.  Root: the first command, ./test.sh in
# full (it installs everything the tests need and runs the three builds),
# `cmake --install`, `man rankpair`, the walkthrough "From an expression
# table" and "Pictures".
#
# The commands are the README's code blocks that follow a marker line
# `<!-- fresh-machine: NAME -->`.  In such a block a line is a command when
# its first word is a path (has a `/`) or one of the commands in
# `command_words` below, and a line after one ending in `\` continues it; the
# other lines are the output the README shows, and are not run.
#
# Every step prints its time and status, and the tail of its log when it
# fails.  The packages come from the Debian 12 archive this machine's apt
# uses (its sources, read now), or from FRESH_MIRRORS (one-line `deb URI
# SUITE COMPONENTS` entries separated by `|`).  Environment:
#   FRESH_CPUS   run the commands on these processors only (taskset list,
#                e.g. 0-5; default all): the README's commands build with
#                all the processors they see
#   FRESH_DIR    where the roots are made (default: a new folder in
#                ${TMPDIR:-/var/tmp}); removed at the end
#   FRESH_KEEP=1 keep the root folder (unmounted) for a look afterwards
# Nothing is written into the repository.  Status 0 when every step did what
# it should, 1 otherwise, 2 when it could not start.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "fresh_machine.sh: $*" >&2; exit 2; }
command_words=" cmake ctest man apt-get sudo export cd "

# --- The README's marked blocks --------------------------------------------

# The code lines of every block marked NAME, in order, indentation removed.
readme_block() {
  awk -v marker="<!-- fresh-machine: $1 -->" '
    $0 == marker { on = 1; started = 0; next }
    !on { next }
    /^    / { started = 1; print substr($0, 5); next }
    /^[ \t]*$/ { next }
    started { on = 0 }
  ' "$readme"
}

# The commands of block NAME: its shown output left out.
readme_commands() {
  local line first continued=0 out=""
  while IFS= read -r line; do
    if [ "$continued" -eq 0 ]; then
      first=${line%%[[:space:]]*}
      case $first in
        */* | *=*) ;;
        *) case $command_words in *" $first "*) ;; *) continue ;; esac ;;
      esac
    fi
    out+=$line$'\n'
    case $line in *\\) continued=1 ;; *) continued=0 ;; esac
  done < <(readme_block "$1")
  [ -n "$out" ] || die "README.md has no commands marked <!-- fresh-machine: $1 -->"
  printf '%s' "$out"
}

# --commands [README]: the commands of every marked block, without root.
blocks="first second install man walkthrough pictures"
if [ "${1:-}" = --commands ]; then
  readme=${2:-$repo/README.md}
  for b in $blocks; do
    echo "## $b"
    readme_commands "$b" || exit 2
  done
  exit 0
fi

# Mounts made here vanish with this process's own mount namespace, whatever
# ends it; the trap below unmounts them on every ordinary exit as well.
if [ -z "${FRESH_NAMESPACE:-}" ] && [ "$(id -u)" -eq 0 ]; then
  exec env FRESH_NAMESPACE=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

[ "$(id -u)" -eq 0 ] || die "run it as root (it makes a root file system and mounts into it)"
"$repo/scripts/packages.sh" fresh || die "could not install mmdebstrap"
commit=$(git -C "$repo" rev-parse HEAD) || die "$repo is not a git clone"
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "fresh_machine.sh: uncommitted changes are not tested: the new root gets commit $commit" >&2

user=newcomer
failures=0

# --- The package archive -----------------------------------------------------

# This machine's Debian 12 archive entries as one-line sources: from
# sources.list, sources.list.d/*.list and the deb822 *.sources, the binary
# entries of the suites bookworm, bookworm-updates and bookworm-security.
host_mirrors() {
  local f
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 4 { print }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk '
        function flush(  i, j, nu, ns, u, s) {
          if (types ~ /(^| )deb( |$)/ && enabled != "no") {
            nu = split(uris, u, " "); ns = split(suites, s, " ")
            for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print "deb", u[i], s[j], comps
          }
          types = uris = suites = comps = enabled = ""
        }
        /^#/ || /^[ \t]/ { next }
        /^[ \t]*$/ { flush(); next }
        { key = tolower($1); sub(/^[^:]*:[ \t]*/, ""); value = $0 }
        key == "types:" { types = value } key == "uris:" { uris = value }
        key == "suites:" { suites = value } key == "components:" { comps = value }
        key == "enabled:" { enabled = tolower(value) }
        END { flush() }
      ' "$f"
    done
  } | awk '$3 ~ /^bookworm(-updates|-security)?$/ { $1 = $1; print }' | sort -u
}

mirrors=()
if [ -n "${FRESH_MIRRORS:-}" ]; then
  IFS='|' read -r -a mirrors <<<"$FRESH_MIRRORS"
else
  mapfile -t mirrors < <(host_mirrors)
fi
[ "${#mirrors[@]}" -gt 0 ] || die "apt's sources name no Debian 12 (bookworm) archive: set FRESH_MIRRORS"

# --- Steps, roots and mounts -------------------------------------------------

work=${FRESH_DIR:-$(mktemp -d "${TMPDIR:-/var/tmp}/fresh-machine.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
log=$work/step.log
roots=() mounted=()

# Ends what still runs inside ROOT (a daemon a test left behind), by id.
stop_inside() {
  local root=$1 pid link
  for pid in /proc/[0-9]*; do
    link=$(readlink "$pid/root" 2>/dev/null) || continue
    [ "$link" != "$root" ] || kill -KILL "${pid#/proc/}" 2>/dev/null || true
  done
}

# What a running system has: proc, sys, dev, a shared-memory folder of its
# own (OpenMPI and Chromium use it) and a name service.
mount_root() {
  local root=$1
  # The name service as an installed system has it: without its own name
  # in /etc/hosts, every mpiexec waits seconds for the resolver.
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  [ -s "$root/etc/hosts" ] ||
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
      "$(uname -n)" >"$root/etc/hosts"
  roots+=("$root")
  mount -t proc proc "$root/proc" || die "cannot mount $root/proc"
  mounted+=("$root/proc")
  mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" || die "cannot mount $root/sys"
  mounted+=("$root/sys")
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" || die "cannot mount $root/dev"
  mounted+=("$root/dev")
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm" || die "cannot mount $root/dev/shm"
  mounted+=("$root/dev/shm")
}

# Unmounts everything, newest first; true when nothing is left under $work.
unmount_all() {
  local i
  for ((i = 0; i < ${#roots[@]}; i++)); do stop_inside "${roots[i]}"; done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null || true
  done
  roots=() mounted=()
  ! findmnt -rn -o TARGET | grep "^$work/" >/dev/null
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if ! unmount_all; then
    echo "fresh_machine.sh: mounts are left under $work (not removed):" >&2
    findmnt -rn -o TARGET | grep "^$work/" >&2
    exit 1
  fi
  if [ "${FRESH_KEEP:-0}" = 1 ]; then
    echo "fresh_machine.sh: the roots are kept in $work" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cpus=()
[ -z "${FRESH_CPUS:-}" ] || cpus=(taskset -c "$FRESH_CPUS")

# Runs SCRIPT with bash in ROOT as WHO (root or the user), in their clone,
# in the clean environment a login gives.
in_root() {
  local root=$1 who=$2 script=$3 home=/root
  local path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  [ "$who" = root ] || { home=/home/$who; path=/usr/local/bin:/usr/bin:/bin; }
  "${cpus[@]}" chroot "$root" /usr/bin/env -i HOME="$home" USER="$who" LOGNAME="$who" PATH="$path" \
    LANG=C.UTF-8 TERM=dumb /usr/sbin/runuser -u "$who" -- \
    /bin/bash -c "cd ~/rankpair && set -o pipefail && $script" </dev/null
}

clock() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$(clock)" 'BEGIN { s = b - a; printf "%dm%04.1fs", s / 60, s - 60 * int(s / 60) }'; }

failed() {
  echo "    FAILED: $*"
  tail -n 40 "$log" | sed 's/^/    | /'
  failures=$((failures + 1))
  return 1
}

# step TITLE EXPECT COMMAND...: runs COMMAND into the step log; EXPECT is
# "ok" (status 0) or "refused" (any other status).  Prints the time, the
# status and the title, and the log's tail when it is not as expected.
step() {
  local title=$1 expect=$2 t0 status=0 outcome=ok
  shift 2
  t0=$(clock)
  # In the background: a signal's trap runs at once, not when the step ends.
  "$@" >"$log" 2>&1 &
  wait $! || status=$?
  [ "$status" -eq 0 ] || outcome=refused
  printf '  %-9s status %-3s %s\n' "$(elapsed "$t0")" "$status" "$title"
  [ "$outcome" = "$expect" ] || failed "wanted $expect"
}

# The commands of a step as the README has them.
show() { sed 's/^/  $ /' <<<"$1"; }

# What a refusal must leave alone: the installed packages and the clone's files.
snapshot() {
  chroot "$1" dpkg-query -W -f='${Package} ${Version} ${db:Status-Status}\n'
  (cd "$1/home/$user/rankpair" && find . -path ./.git -prune -o -print | sort)
}

# After a refusal: exactly one `sudo apt-get install -y` line in the log,
# and the machine as BEFORE.  Prints the line.
refused_cleanly() {
  local root=$1 before=$2 lines
  lines=$(grep -c '^ *sudo apt-get install -y ' "$log" || true)
  [ "$lines" -eq 1 ] || { failed "$lines lines 'sudo apt-get install -y', not one"; return 1; }
  [ "$(snapshot "$root")" = "$before" ] || {
    diff <(echo "$before") <(snapshot "$root") | head -20 >>"$log"
    failed "it changed the machine (the log ends with what)"
    return 1
  }
  sed -n 's/^ *\(sudo apt-get install -y .*\)/  > \1/p' "$log"
}

# apt's cache in ROOT, in kB: what the packages scripts downloaded.
cache_kb() { du -sk "$1/var/cache/apt/archives" | cut -f1; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }

# The commands, from the README of the commit under test.
readme=$work/README.md
git -C "$repo" show "$commit:README.md" >"$readme"
first=$(readme_commands first)
second=$(readme_commands second)
install=$(readme_commands install)
man_page=$(readme_commands man)
walkthrough=$(readme_commands walkthrough)
pictures=$(readme_commands pictures)

# --- The new root --------------------------------------------------------------

started=$(clock)
echo "== a new Debian 12 root (mmdebstrap, minbase, with g++ cmake git sudo) from"
printf '   %s\n' "${mirrors[@]}"
echo "   commit $commit, in $work${FRESH_CPUS:+, on processors $FRESH_CPUS}"
base=$work/root
bootstrap() {
  mmdebstrap --variant=minbase --include=g++,cmake,git,sudo --skip=cleanup/apt/lists \
    bookworm "$base" "${mirrors[@]}"
}
step "mmdebstrap --variant=minbase bookworm" ok bootstrap || exit 1

# The user, who may use sudo (here without a password), and a clone of the
# commit in root's home and in the user's: the commit read at the start,
# even if HEAD has moved since.
clone_as() {
  chroot "$base" /usr/sbin/runuser -u "$1" -- git -c advice.detachedHead=false clone -q /tmp/rankpair.bundle "$2" &&
    chroot "$base" /usr/sbin/runuser -u "$1" -- git -c advice.detachedHead=false -C "$2" checkout -q --detach "$commit"
}
add_user() {
  git -C "$repo" bundle create "$base/tmp/rankpair.bundle" HEAD &&
    chmod 0644 "$base/tmp/rankpair.bundle" &&
    chroot "$base" useradd -m -s /bin/bash "$user" &&
    echo "$user ALL=(ALL) NOPASSWD: ALL" >"$base/etc/sudoers.d/$user" &&
    chmod 0440 "$base/etc/sudoers.d/$user" &&
    clone_as root /root/rankpair && clone_as "$user" "/home/$user/rankpair" &&
    rm "$base/tmp/rankpair.bundle"
}
step "useradd $user (sudo); git clone, for root and for $user" ok add_user || exit 1


# From here a step that fails is counted and the next one runs.
set +e

# --- As a user without root: a copy of the new root ---------------------------

user_root=$work/user-root
step "a copy of the new root for $user" ok cp -a "$base" "$user_root" || exit 1
mount_root "$user_root"
echo
echo "== as $user, not root"
as_user() { in_root "$user_root" "$user" "$1"; }

show "$first"
before=$(snapshot "$user_root")
step "first command: stops, prints the sudo line, changes nothing" refused as_user "$first" &&
  refused_cleanly "$user_root" "$before"
sudo_line=$(sed -n 's/^ *\(sudo apt-get install -y .*\)/\1/p' "$log" | head -1)
show "$second"
step "./test.sh: stops, prints the sudo line, changes nothing" refused as_user "$second" &&
  refused_cleanly "$user_root" "$before"
if [ -n "$sudo_line" ]; then
  show "$sudo_line"
  step "the line the first command printed" ok as_user "$sudo_line"
fi
show "$first"
step "first command" ok as_user "$first" && tail -n 5 "$log" | sed 's/^/  > /'
show "$install"
step "cmake --install" ok as_user "$install"
show "sudo apt-get install -y man-db"
step "man-db, for man" ok as_user "sudo apt-get install -y -qq man-db"
show "$man_page"
step "man rankpair" ok as_user "{ $man_page
} | grep -c '^NAME'"
unmount_all || die "cannot unmount $user_root"
rm -rf --one-file-system "$user_root"

# --- As root --------------------------------------------------------------------

mount_root "$base"
echo
echo "== as root"
as_root() { in_root "$base" root "$1"; }
kb0=$(cache_kb "$base")
show "$first"
step "first command" ok as_root "$first" && tail -n 5 "$log" | sed 's/^/  > /'
kb1=$(cache_kb "$base")
show "$second"
step "./test.sh" ok as_root "$second" && grep -E 'tests passed|tests failed' "$log" | sed 's/^/  > /'
kb2=$(cache_kb "$base")
echo "  packages downloaded: $(mb $((kb1 - kb0))) by the first command, $(mb $((kb2 - kb1))) more by ./test.sh"
show "$install"
step "cmake --install" ok as_root "$install"
show "apt-get install -y man-db"
step "man-db, for man" ok as_root "apt-get install -y -qq man-db"
show "$man_page"
step "man rankpair" ok as_root "{ $man_page
} | grep -c '^NAME'"
show "$walkthrough"
step "From an expression table" ok as_root "set -e
$walkthrough"
show "$pictures"
step "Pictures" ok as_root "set -e
$pictures"

echo
if [ "$failures" -eq 0 ]; then
  echo "fresh machine: every step as it should be, in $(elapsed "$started")"
else
  echo "fresh machine: $failures step(s) FAILED, in $(elapsed "$started")"
  exit 1
fi
