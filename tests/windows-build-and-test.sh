#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles velomar.exe, telvo.exe and
# the tests with mingw-w64 (cmake/mingw-w64.cmake), runs the unit and
# scripted-peer tests under Wine through ctest, then the Windows programs
# against the strict private Postfix (tests/integration/windows.sh), and
# makes the zip package. BUILD_DIR picks the build directory (default:
# build-win). Runs as root; installs what is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tests/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-win}
started=$SECONDS

cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "$(nproc)"

# Linked statically: nothing to ship beside the programs but what every
# Windows has.
for program in mailer/velomar.exe gateway/telvo.exe; do
    imports=$(x86_64-w64-mingw32-objdump -p "$BUILD_DIR/$program" | sed -n 's/^[[:space:]]*DLL Name: //p' \
              | tr '[:upper:]' '[:lower:]' | sort -u)
    echo "$program imports:" $imports
    others=$(grep -vxE 'kernel32\.dll|advapi32\.dll|ws2_32\.dll|bcrypt\.dll|secur32\.dll|crypt32\.dll|msvcrt\.dll' <<<"$imports" || true)
    [[ -z $others ]] || { echo "$program needs DLLs a plain Windows lacks: $others"; exit 1; }
done

# One Wine prefix for the whole run, made once; its background services start
# here, with nothing of ours open, so they never hold a test's pipes. The
# server stays up between the many short test programs and is stopped on
# every exit path.
export WINEPREFIX="$PWD/$BUILD_DIR/wine" WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
stop_wine() { /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
timeout 300 "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1
echo "Wine prefix ready in $WINEPREFIX after $(( SECONDS - started )) s"

ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" </dev/null
bash tests/integration/windows.sh "$BUILD_DIR/mailer/velomar.exe" "$BUILD_DIR/gateway/telvo.exe" </dev/null

(cd "$BUILD_DIR" && cpack -G ZIP >/dev/null)
package=$(ls "$BUILD_DIR"/velomar_telvo-*-win64.zip)
cmake -E tar tf "$package" | tee "$BUILD_DIR/package-contents.txt"
for want in bin/velomar.exe bin/telvo.exe examples/velomar.ini examples/telvo.ini examples/fax-form.html \
            examples/fax-sent.html examples/fax-error.html examples/price-list.pdf \
            windows-install.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    grep -q "/$want\$" "$BUILD_DIR/package-contents.txt" || { echo "the package lacks $want"; exit 1; }
done
# The settings samples and the install text as a Windows user opens them:
# CR LF line ends, Windows paths only.
unpacked="$BUILD_DIR/package-unpacked"
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$OLDPWD/$package")
for text in examples/velomar.ini examples/telvo.ini windows-install.txt; do
    file=$(ls "$unpacked"/*/"$text")
    lf=$(grep -c $'[^\r]$\|^$' "$file" || true)
    (( lf == 0 )) || { echo "$text: $lf lines without CR LF"; exit 1; }
    if grep -nE '/(etc|usr|srv)/' "$file"; then echo "$text names Unix paths (above)"; exit 1; fi
done
echo "Windows stage done in $(( SECONDS - started )) s"
