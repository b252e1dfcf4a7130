# shellcheck shell=bash
# Sourced by package_jar.sh and package_aar.sh: reproducible archives and a
# Maven repository of one artifact. Every time stamp is `epoch`
# (SOURCE_DATE_EPOCH where it is set).
#   zip_tree ROOT OUT       zips ROOT's files into OUT: one timestamp and mode
#                           for every entry, the manifest (where there is
#                           one) first and the rest in a fixed order, no
#                           extra fields (uid/gid, times)
#   maven_finish DIR GROUP ARTIFACT VERSION ZIP WORK
#                           completes the repository folder DIR of
#                           GROUP:ARTIFACT (VERSION/ already holding the
#                           artifact's files): maven-metadata.xml, and the
#                           md5, sha1, sha256 and sha512 sums of every file;
#                           then zips it, from the repository's root, into
#                           ZIP, so that it unpacks into a repository as it
#                           stands (WORK: a scratch folder)

epoch=${SOURCE_DATE_EPOCH:-1678838400} # 2023-03-15T00:00:00Z

zip_tree() {
  local root=$1 out=$2
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -type f -exec chmod 644 {} +
  find "$root" -exec touch -h -d "@$epoch" {} +
  rm -f "$out"
  (cd "$root" && {
    [ ! -f META-INF/MANIFEST.MF ] || echo META-INF/MANIFEST.MF
    find . -type f | sed 's|^\./||' | grep -vx META-INF/MANIFEST.MF | LC_ALL=C sort
  } | TZ=UTC zip -q -X -D "$out" -@)
}

maven_finish() {
  local dir=$1 group=$2 artifact=$3 version=$4 zip=$5 work=$6 f sum path
  cat >"$dir/maven-metadata.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>$group</groupId>
  <artifactId>$artifact</artifactId>
  <versioning>
    <latest>$version</latest>
    <release>$version</release>
    <versions>
      <version>$version</version>
    </versions>
    <lastUpdated>$(date -u -d "@$epoch" +%Y%m%d%H%M%S)</lastUpdated>
  </versioning>
</metadata>
EOF
  for f in "$dir/maven-metadata.xml" "$dir/$version"/*; do
    for sum in md5 sha1 sha256 sha512; do
      printf '%s' "$("${sum}sum" "$f" | cut -d' ' -f1)" >"$f.$sum"
    done
  done
  path=${group//.//}/$artifact
  rm -rf "$work/bundle"
  mkdir -p "$work/bundle/$(dirname "$path")"
  cp -R "$dir" "$work/bundle/$path"
  zip_tree "$work/bundle" "$zip"
}
