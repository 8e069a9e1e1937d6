# Shared by the build scripts: the project root and a parallel job count.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
# The compiler cache names files relative to the checkout and leaves the
# build folder out of its keys, so that a clone in another folder of the
# same machine (CI clones next to the developer's tree) finds what this one
# compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Precompiled headers are safe to cache when their macros and times are not
# what tells two compilations apart.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
