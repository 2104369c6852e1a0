# Shell function that installs missing Debian packages without leaving their services running.
# Sourced by scripts/setup.

# install_packages WHO PACKAGE...: installs those of the packages that are not installed yet,
# saying which, as root or through sudo. Packages such as nginx, postgresql-15, pgbouncer or
# prometheus start a system service on installation (PostgreSQL its default cluster on :5432,
# prometheus on :9090); we need none of them running. While the packages are unpacked, a
# policy-rc.d keeps every service from starting (unless the host has a policy of its own), and
# afterwards the services that the newly installed packages bring are disabled and stopped, so
# that a reboot does not start them either. Packages that were installed before are not touched.
install_packages() {
  local who=$1 p
  shift
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "$who: need root or sudo to install: ${missing[*]}" >&2
      return 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "$who: installing ${missing[*]} (with their dependencies)" >&2
  local before
  before=$(dpkg-query -W -f='${Package}\n' 2>/dev/null | LC_ALL=C sort)

  local policy=/usr/sbin/policy-rc.d placed=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Placed by Quorrel'"'"'s install step while it runs: no service starts.\nexit 101\n' |
      "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    placed=1
  fi
  local status=0
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q || status=$?
  if [ $status -eq 0 ]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
  fi
  [ $placed -eq 1 ] && "${sudo_cmd[@]}" rm -f "$policy"

  # Every package new since the start, dependencies included.
  local added
  added=$(comm -13 <(echo "$before") \
    <(dpkg-query -W -f='${Package}\n' 2>/dev/null | LC_ALL=C sort))
  local units=() scripts=() path
  for p in $added; do
    while IFS= read -r path; do
      case "$path" in
        /lib/systemd/system/*.service | /usr/lib/systemd/system/*.service)
          case "$path" in *@.service) ;; *) units+=("${path##*/}") ;; esac ;;
        /etc/init.d/*) scripts+=("${path##*/}") ;;
      esac
    done < <(dpkg-query -L "$p" 2>/dev/null)
  done
  local unit script
  if [ ${#units[@]} -gt 0 ] && [ -d /run/systemd/system ]; then
    for unit in "${units[@]}"; do
      if systemctl is-enabled --quiet "$unit" 2>/dev/null || systemctl is-active --quiet "$unit"; then
        echo "$who: disabling and stopping the service $unit" >&2
        "${sudo_cmd[@]}" systemctl disable --now --quiet "$unit" 2>/dev/null || true
      fi
    done
  fi
  for script in "${scripts[@]}"; do
    if [ ! -d /run/systemd/system ] && command -v update-rc.d >/dev/null; then
      "${sudo_cmd[@]}" update-rc.d "$script" disable >/dev/null 2>&1 || true
    fi
  done
  # The default cluster that postgresql-common creates is not ours: it stays stopped, also when
  # someone starts the postgresql service.
  local conf version
  for conf in /etc/postgresql/*/main/start.conf; do
    [ -f "$conf" ] || continue
    version=${conf#/etc/postgresql/}
    version=${version%%/*}
    if grep -qx "postgresql-$version" <<<"$added" && grep -qx auto "$conf"; then
      echo "manual" | "${sudo_cmd[@]}" tee "$conf" >/dev/null
      echo "$who: the default PostgreSQL cluster (${conf%/start.conf}) is set to start manually" >&2
    fi
  done
  return $status
}
