#pragma once

// While one of these lives, the C heap keeps freed blocks for reuse instead of handing them
// back to the system at once. A download receives every piece into a new block on the
// framework's network thread; handed back and fetched again, each of their pages faults
// anew, which cost more than the copies themselves. When the last one goes, the kept
// memory is returned and the usual thresholds apply again. Without glibc it does nothing.
class CHeapReuse
{
public:
    CHeapReuse();
    ~CHeapReuse();
    CHeapReuse(const CHeapReuse&) = delete;
    CHeapReuse& operator=(const CHeapReuse&) = delete;
};
