"""Prints where this interpreter imports packages from when they are installed under the
prefix given: relative to it where it lies below it, else absolute."""

import os
import site
import sys
import sysconfig


def site_dir(prefix):
    prefix = os.path.abspath(prefix)
    if prefix == "/usr":
        return "lib/python3/dist-packages"  # Debian's own packages
    if prefix == os.path.abspath(site.getuserbase()):
        scheme = "posix_user"
    elif prefix == os.path.abspath(sys.prefix) and sys.prefix != sys.base_prefix:
        scheme = "venv" if "venv" in sysconfig.get_scheme_names() else "posix_prefix"
    else:
        scheme = sysconfig.get_default_scheme()
    paths = sysconfig.get_paths(scheme, vars={"base": prefix, "platbase": prefix,
                                              "userbase": prefix, "installed_base": prefix,
                                              "installed_platbase": prefix})
    path = paths["platlib"]
    # Debian's default scheme adds /local below /usr; the prefix already says where.
    if scheme == "posix_local" and path.startswith(prefix + "/local/"):
        path = prefix + path[len(prefix) + len("/local"):]
    return os.path.relpath(path, prefix) if path.startswith(prefix + "/") else path


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
