# Runs a program with a stand-in camera: in a mount namespace of its own whose /dev holds the real
# nodes plus an empty "video0" file, under the caller's own user id (an inner user namespace maps it
# back, so the session bus and the owner checks see the caller). What the program starts lives
# there too. The virtual consoles and loop devices, which nothing of the app opens, are left out:
# each node is a mount of its own, and on a loaded machine every process start counts.
#   BREVOLD_TEST_UID=$(id -u) BREVOLD_TEST_GID=$(id -g) unshare -rm sh camera-namespace.sh program args...
set -e
dev=$(mktemp -d)
mount -t tmpfs tmpfs "$dev"
for entry in /dev/* /dev/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  case "${entry#/dev/}" in tty[0-9]*|vcs*|loop[0-9]*) continue ;; esac
  here="$dev/${entry#/dev/}"
  if [ -L "$entry" ]; then cp -P "$entry" "$here"
  elif [ -d "$entry" ]; then mkdir "$here"; mount --rbind "$entry" "$here"
  else : > "$here"; mount --bind "$entry" "$here"; fi
done
: > "$dev/video0"
mount --rbind "$dev" /dev
exec unshare --map-user="$BREVOLD_TEST_UID" --map-group="$BREVOLD_TEST_GID" "$@"
