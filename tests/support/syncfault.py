"""Runs the programs with libzv_syncfault.so preloaded (see syncfault.c): the
syncs they make, and a kill or a failure at the sync of an output, the moment
its bytes are written and not yet in place."""
import os

LIB = os.environ.get("ZV_SYNC_FAULT_LIB", "")


def env(trace=None, fault_dir=None, at=1, how="kill"):
    """Variables to add to a program's environment."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    # The interposer comes before the sanitizer's runtime in the load order.
    e = {"LD_PRELOAD": LIB, "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
    if trace:
        e["ZV_SYNC_TRACE"] = trace
    if fault_dir:
        e.update(ZV_SYNC_FAULT_DIR=os.path.realpath(fault_dir), ZV_SYNC_FAULT_AT=str(at),
                 ZV_SYNC_FAULT=how)
    return e


def syncs(trace, folder):
    """The syncs of the trace that concern folder: ("file", name) for a file
    right in it (a file without a name yet shows as "#<inode> (deleted)"),
    ("dir", "") for the folder itself."""
    folder = os.path.realpath(folder)
    out = []
    if not os.path.exists(trace):
        return out
    with open(trace) as f:
        for line in f:
            kind, _, path = line.rstrip("\n").partition(" ")
            if kind == "dir" and path == folder:
                out.append(("dir", ""))
            elif kind == "file" and os.path.dirname(path) == folder:
                out.append(("file", os.path.basename(path)))
    return out


def durable_writes(trace, folder):
    """The writes into folder as the trace shows them: each file sync must be
    followed by the folder's sync; the number of such pairs, or None when the
    trace shows anything else."""
    seen = syncs(trace, folder)
    if len(seen) % 2 or any(seen[i][0] != "file" or seen[i + 1] != ("dir", "")
                            for i in range(0, len(seen), 2)):
        return None
    return len(seen) // 2
