#!/usr/bin/env bash
# `make install DESTDIR=...` gives a tree that works on its own: movietool runs from it (its
# libraries and plugin found there), pkg-config finds the host API headers, and the manual
# page and bash completion are where man and bash look.
#   install_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
fail() { echo "install test: $*" >&2; exit 1; }

tool=$stage/usr/bin/movietool
[ -x "$tool" ] || fail "no movietool in $stage/usr/bin"
version=$("$tool" --version)
[[ "$version" == "movietool "[0-9]* ]] || fail "--version said '$version'"
# Not the build tree's libraries or plugin: the staged ones.
ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v png "$work/a.mov"
libs=$(LD_DEBUG=libs "$tool" info "$work/a.mov" 2>&1 >/dev/null | grep -E "calling init: .*lib(hostruntime|mediatoolbox|movieedit)" || true)
for lib in libmediatoolbox libhostruntime libmovieedit; do
  echo "$libs" | grep -Eq "init: $stage/usr/(bin/\.\./)?lib/$lib\.so" || fail "$lib not from the tree: $libs"
done
if echo "$libs" | grep -Eq "init: $build/(bin/\.\./)?lib/"; then fail "a library from the build tree: $libs"; fi
"$tool" info "$work/a.mov" | grep -q "10 samples" || fail "info from the tree does not work"

pc_dir=$(dirname "$(find "$stage" -name orva-host.pc | head -n1)")
[ -n "$pc_dir" ] || fail "no orva-host.pc"
cflags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags orva-host)
include=$(echo "$cflags" | tr ' ' '\n' | sed -n 's/^-I//p' | head -n1)
[ -f "$include/orva/host.h" ] || fail "pkg-config --cflags gives '$cflags', without orva/host.h"
# A host program builds against the tree alone.
printf '#include "orva/host.h"\n#include "api/Movies.h"\nint main() { return orva::Runtime::kPluginVariable[0] == 0; }\n' > "$work/p.cpp"
g++ -m32 -std=c++20 $cflags -c "$work/p.cpp" -o "$work/p.o" || fail "a host program does not compile with $cflags"

man=$stage/usr/share/man/man1/movietool.1
[ -f "$man" ] || fail "no manual page"
grep -q '^\.SS trim' "$man" || fail "the manual page lacks the trim command"
grep -q -- '--overwrite' "$man" || fail "the manual page lacks the commands' options"
completion=$stage/usr/share/bash-completion/completions/movietool
[ -f "$completion" ] || fail "no bash completion"
words=$(PATH=$stage/usr/bin:$PATH bash -c "source '$completion'; COMP_WORDS=(movietool tr); COMP_CWORD=1; _movietool; echo \${COMPREPLY[*]}")
[ "$words" = "trim" ] || fail "completing 'tr' gave '$words'"
words=$(PATH=$stage/usr/bin:$PATH bash -c "source '$completion'; COMP_WORDS=(movietool cut a.mov --ov); COMP_CWORD=3; _movietool; echo \${COMPREPLY[*]}")
[ "$words" = "--overwrite" ] || fail "completing 'cut --ov' gave '$words'"
words=$(bash -c "source '$completion'; COMP_WORDS=(movietool meta a.mov --remove ti); COMP_CWORD=4; _movietool; echo \${COMPREPLY[*]}")
[ "$words" = "title" ] || fail "completing '--remove ti' gave '$words'"
echo "install test: the tree works"
