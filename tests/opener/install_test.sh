#!/bin/bash
# Installs the opener into a fresh prefix, builds the C test program against
# the installed files alone (with find_package and with pkg-config), and runs
# it and the Python example with the installed library, with no
# LD_LIBRARY_PATH: the CMake package and pkg-config give a run path.
#
#   install_test.sh BUILD_DIR SOURCE_DIR SEAL_TOOL DEV_KEY_DIR
set -euo pipefail
build=$1 source=$2 seal=$3 dev=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" --component quillmar-opener >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
for path in include/quillmar_opener.h include/quillmar_export.h include/quillmar_assess.h lib/libquillmar-opener.so lib/pkgconfig/quillmar-opener.pc \
            lib/cmake/QuillmarOpener/QuillmarOpenerConfig.cmake bin/quillmar-open bin/quillmar-keygen \
            bin/quillmar-open-worker bin/quillmar-assess share/man/man1/quillmar-open.1 \
            share/man/man1/quillmar-open-worker.1 share/man/man1/quillmar-assess.1 \
            share/man/man1/quillmar-keygen.1 share/man/man1/quillmar-challenge.1 \
            share/doc/quillmar/worker.md \
            share/doc/quillmar/receiving.md; do
  [[ -e "$prefix/$path" ]] || { echo "install_test: $path was not installed"; exit 1; }
done

# A copy of the program alone, so no header of the source tree is at hand.
mkdir "$work/consumer"
cp "$source/tests/opener/c_api_test.c" "$source/tests/opener/install_consumer/CMakeLists.txt" \
  "$work/consumer/"
cmake -S "$work/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer-build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
# ldd's whole output first: grep -q stops reading at its match, and under pipefail the
# SIGPIPE that ldd may then get would fail the check.
libraries=$(ldd "$work/consumer-build/c_api_test")
grep -q "$prefix/lib/libquillmar-opener.so" <<<"$libraries" ||
  { echo "install_test: the CMake build does not use the installed library"; exit 1; }

PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
cc -std=c11 -Wall -Wextra -Werror -o "$work/c_api_test_pc" "$work/consumer/c_api_test.c" \
  $(pkg-config --cflags --libs quillmar-opener) -pthread

run="bash $source/tests/opener/c_interface_test.sh"
for program in "$work/consumer-build/c_api_test" "$work/c_api_test_pc"; do
  found=$(ldd "$program" | awk '/libquillmar-opener/ { print $3 }')
  [[ -n $found && $(realpath "$found") == $(realpath "$prefix/lib/libquillmar-opener.so") ]] ||
    { echo "install_test: $program does not find the installed library by itself"; exit 1; }
  env -u LD_LIBRARY_PATH $run "$program" "$prefix/lib/libquillmar-opener.so" "$seal" \
    "$prefix/bin/quillmar-keygen" "$dev" "$source/tools/opener/examples/open_payloads.py"
done
echo "install_test: built and ran against $prefix alone"
