#!/bin/sh
# Replaces the AppImage once the app has ended, then starts it: new or, on any failure, the old one.
# Everything comes in as arguments; nothing here is built from text.
#   $1 pid of the app  $2 the verified new AppImage  $3 the installed AppImage
#   $4 staging folder  $5 most polls                 $6 seconds between polls
pid=$1
new=$2
target=$3
stage=$4
polls=$5
interval=$6

i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt "$polls" ]; then
    echo "app did not exit in time, giving up" >&2
    rm -rf -- "$stage"
    exit 1
  fi
  sleep "$interval"
done

dir=$(dirname -- "$target")
base=$(basename -- "$target")
tmp="$dir/.$base.new.$$"
backup="$target.previous"
# The new file is complete and executable beside the target before one rename swaps it in; until
# then the installed file is untouched, and a hard link keeps the old one as the backup.
if cp -- "$new" "$tmp" && chmod 0755 -- "$tmp"; then
  rm -f -- "$backup"
  ln -- "$target" "$backup" 2>/dev/null
  if mv -f -- "$tmp" "$target"; then
    rm -f -- "$backup"
  else
    rm -f -- "$tmp"
    if [ -f "$target" ]; then
      rm -f -- "$backup"
    else
      mv -f -- "$backup" "$target"
    fi
  fi
else
  rm -f -- "$tmp"
fi
rm -rf -- "$stage"
"$target" >/dev/null 2>&1 &
exit 0
