// Opening a file that another process holds a lease on. File servers put
// leases on files their clients keep open (Samba oplocks, NFS delegations);
// an open with O_NONBLOCK then fails with EWOULDBLOCK instead of waiting while
// the kernel breaks the lease (within /proc/sys/fs/lease-break-time). Files
// are opened with O_NONBLOCK so that a FIFO swapped in never hangs the
// caller; this is the second open for the lease case, which does wait.
#pragma once

namespace dorvex {

// For an openat(dirfd, name, flags) with O_NONBLOCK that failed with
// EWOULDBLOCK: opens the same file again without O_NONBLOCK, waiting for the
// lease to be broken, when it is a regular file (links followed). Returns the
// descriptor, or -1 with errno set: EWOULDBLOCK again for anything that is
// not a regular file. The descriptor is a blocking one (for a regular file
// that changes nothing but the wait for a lease).
int open_after_lease_break(int dirfd, const char* name, int flags) noexcept;

}  // namespace dorvex
