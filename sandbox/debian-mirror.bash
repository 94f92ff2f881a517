# The Debian mirrors of this machine's own apt sources.
# shellcheck shell=bash disable=SC2034  # mirror and security_mirror are for the caller

# find_debian_mirrors: sets mirror (the main archive) and security_mirror (the
# security archive, "" when the sources name none). apt knows the archives by
# the labels of the Release files it has fetched: "Debian" and
# "Debian-Security".
find_debian_mirrors() {
  local label uri
  # shellcheck disable=SC2016  # apt's own fields, not shell expansions
  local source_format='$(LABEL) $(REPO_URI)'
  mirror=""
  security_mirror=""
  while read -r label uri; do
    if [ "${label}" = Debian ] && [ -z "${mirror}" ]; then
      mirror="${uri}"
    fi
    if [ "${label}" = Debian-Security ] && [ -z "${security_mirror}" ]; then
      security_mirror="${uri}"
    fi
  done < <(apt-get indextargets --format "${source_format}" | sort -u)
}
