# shellcheck shell=bash disable=SC2154
# Sourced by tests/wine/wine-scenarios.sh, which sets the variables it reads.
# Content of the test package deployment-basic: two stored cabinets beside the package in its source
# folder Content.
library_files=(readme.txt 'symbols\gears.sym' 'symbols\bolts\m6.sym' empty.txt)
samples_files=('drawings\plate.dwg' 'drawings\details\d1.dwg' notes.txt)

write_content() {
  local file
  mkdir -p "$work/content" "$work/media/Content"
  for file in "${library_files[@]}" "${samples_files[@]}"; do
    printf 'content of %s\r\n' "$file" >"$work/content/${file//\\/_}"
  done
  : >"$work/content/empty.txt"
  # Larger than one data block, so that the file spans blocks.
  python3 -c 'import sys; sys.stdout.buffer.write(bytes(i * 7 % 251 for i in range(100000)))' \
    >"$work/content/drawings_plate.dwg"
  python3 "$here/make-cabinet.py" "$work/media/Content/Library.cab" \
    "readme.txt=$work/content/readme.txt,21" "symbols\\gears.sym=$work/content/symbols_gears.sym" \
    "symbols\\bolts\\m6.sym=$work/content/symbols_bolts_m6.sym" "empty.txt=$work/content/empty.txt"
  python3 "$here/make-cabinet.py" "$work/media/Content/Samples.cab" \
    "drawings\\plate.dwg=$work/content/drawings_plate.dwg" \
    "drawings\\details\\d1.dwg=$work/content/drawings_details_d1.dwg" "notes.txt=$work/content/notes.txt"
}

# Builds media/content.msi from deployment-basic, or from the package folder given.
build_content_package() {
  build_package "$work/media/content.msi" "${1:-$source_root/tests/packages/deployment-basic}" \
    --dll "$dlls/moxCabinet.dll" \
    --action moxInitFolders=moxCabinet,1,1010 --action moxSetCabData=moxCabinet,1,1050 \
    --action moxRemoveCab=moxCabinet,1025,5000 --action moxExtractCab=moxCabinet,1025,5100
}

# Builds media/content.msi from a copy of deployment-basic whose File table lists Library.cab as a file
# of Library, so that a patch-style run can bring a newer Library.cab from a folder of its own.
build_patchable_content_package() {
  local package_folder="$work/package"
  cp -r "$source_root/tests/packages/deployment-basic" "$package_folder"
  printf '%s\n' 'File	Component_	FileName	FileSize	Version	Language	Attributes	Sequence' \
    's72	s72	l255	i4	S72	S20	I2	i2' 'File	File' \
    'LibraryCab	LibCost	Library.cab	1024			512	1' >"$package_folder/File.idt"
  build_content_package "$package_folder"
}
