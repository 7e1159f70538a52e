#!/usr/bin/env bash
# Makes the Windows package of a cross build with CPack (ZIP), checks what
# it holds and that its programs need no DLL beyond the system's own, then
# uses the unpacked tree under Wine: the tool writes a PNG file, and a host
# built as Visual C++ builds one links against the package's bmpline.lib.
#   check_zip.sh BUILD_DIR SOURCE_DIR i686|x86_64 CMAKE CPACK OBJDUMP
# The host needs CLANG, LLD_LINK, KERNEL32 and WINE in the environment (see
# tests/win/msvc_host.sh); WINE alone runs the tool.
set -uo pipefail
build=$1 src=$2 arch=$3 cmake=$4 cpack=$5 objdump=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" -G ZIP >"$work/cpack.out" 2>&1; then
  cat "$work/cpack.out" >&2
  echo "FAIL: cpack -G ZIP" >&2
  exit 1
fi
zip=$(find "$work/out" -maxdepth 1 -name 'bmpline-*.zip' | head -1)
if [[ -z $zip ]]; then
  echo "FAIL: no .zip made" >&2
  exit 1
fi
top=$(basename "$zip" .zip)
ok "cpack made $top.zip"

# cmake -E tar reads ZIP files too: no unzip needed.
(cd "$work" && "$cmake" -E tar xf "$zip")
root=$work/$top
(cd "$root" && find . -type f | sed 's|^\./||' | sort) >"$work/zip.list"
want=(bin/bmpline.dll bin/bmpline.exe lib/bmpline.lib lib/libbmpline.dll.a lib/bmpline.def
      include/bmpline.h README.md LICENSE CHANGELOG.md bmpline.txt docs/windows.md)
missing_paths=()
for p in "${want[@]}"; do
  grep -qx "$p" "$work/zip.list" || missing_paths+=("$p")
done
if ((${#missing_paths[@]})); then
  bad "$top.zip lacks ${missing_paths[*]}"
  cat "$work/zip.list" >&2
else
  ok "$top.zip holds the DLL, both import libraries, the .def, the header, bmpline.exe, README, LICENSE and the manual page"
fi
if grep -Eq '(^|/)(gtest|gmock|test_[a-z_]+|googletest)' "$work/zip.list"; then
  bad "$top.zip holds test files"
else
  ok "$top.zip holds nothing of the tests"
fi
if grep -q '^NAME' "$root/bmpline.txt" && ! LC_ALL=C grep -q $'[\b\x1b]' "$root/bmpline.txt"; then
  ok "bmpline.txt is the manual page as plain text"
else
  bad "bmpline.txt is not the manual page as plain text"
fi
if [[ $arch == x86_64 ]]; then format=pei-x86-64; else format=pei-i386; fi
for program in bin/bmpline.dll bin/bmpline.exe; do
  deps=$("$objdump" -p "$root/$program" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  others=$(grep -Ev '^(kernel32|msvcrt|user32|advapi32|ntdll|ucrtbase|bmpline|api-ms-win-.*)\.dll$' \
    <<<"$deps" || true)
  if ! "$objdump" -f "$root/$program" | grep -q "file format $format"; then
    bad "$program is not $format"
  elif [[ -n $others ]]; then
    bad "$program needs $(tr '\n' ' ' <<<"$others")"
  else
    ok "$program ($format) needs only $(tr '\n' ' ' <<<"$deps")"
  fi
  if "$objdump" -t "$root/$program" | grep -q '^no symbols'; then
    ok "$program is stripped"
  else
    bad "$program is not stripped"
  fi
done
# Text files with Windows line ends: every line ends in CR LF.
for text in README.md LICENSE CHANGELOG.md bmpline.txt docs/windows.md; do
  lines=$(wc -l <"$root/$text")
  crlf=$(grep -c $'\r$' "$root/$text" || true)
  if ((lines > 0 && crlf == lines)); then
    ok "$text has Windows line ends"
  else
    bad "$text: $crlf of $lines lines end in CR LF"
  fi
done

# --- The unpacked tree under Wine ------------------------------------------
if [[ -z "${WINE:-}" ]] || ! command -v "$WINE" >/dev/null; then
  echo "skipped: running the package needs Wine"
  [[ "${CI:-}" != true ]] || bad "Wine missing under CI=true"
else
  if "$WINE" "$root/bin/bmpline.exe" export "$src/samples/pal8.bmp" "$work/pal8.png" &&
     [[ $(head -c 4 "$work/pal8.png" | od -An -tx1 | tr -d ' ') == 89504e47 ]]; then
    ok "the package's bmpline.exe writes a PNG file"
  else
    bad "the package's bmpline.exe export to PNG"
  fi
  if [[ -n "${CLANG:-}" && -n "${LLD_LINK:-}" && -n "${KERNEL32:-}" ]]; then
    if bash "$src/tests/win/msvc_host.sh" "$arch" "$root/include" "$root/lib" "$root/bin" \
      "$work/host" "$src/samples/pal4rle.bmp" "$src/samples/rgb24.bmp"; then
      ok "a host links against the package's bmpline.lib and runs"
    else
      bad "a host against the package's bmpline.lib"
    fi
  else
    echo "skipped: the Visual C++ host needs clang and lld-link (Debian: clang, lld)"
    [[ "${CI:-}" != true ]] || bad "clang or lld-link missing under CI=true"
  fi
fi

echo "package_zip: $passed passed, $failed failed"
((failed == 0))
