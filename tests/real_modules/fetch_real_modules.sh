#!/usr/bin/env bash
# Unpacks Debian's tecnoballz-data (GPL game music: fourteen 31-sample MOD modules and one
# file with a .mod name in another format) into the folder given, fetching the package with
# apt-get download unless it is already at hand. Nothing of it is kept in the repository.
#   fetch_real_modules.sh <folder>
set -euo pipefail
folder=$1
musics="$folder/usr/share/games/tecnoballz/musics"
[ -d "$musics" ] && exit 0
mkdir -p "$folder"
cd "$folder"
package=$(ls tecnoballz-data_*.deb /var/cache/apt/archives/tecnoballz-data_*.deb 2> /dev/null | head -n 1 || true)
if [ -z "$package" ]; then
    apt-get download tecnoballz-data > /dev/null 2>&1 ||
        { apt-get update -q > /dev/null 2>&1 && apt-get download tecnoballz-data > /dev/null; }
    package=$(ls tecnoballz-data_*.deb | head -n 1)
fi
dpkg -x "$package" .
[ -d "$musics" ]
