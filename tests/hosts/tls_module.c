/* A module with thread-local storage of the kind a host loads with dlopen:
   each thread that touches it gets its block from the heap. */
__thread char qv_host_block[64];

void qv_host_touch(int i) { qv_host_block[i & 63] = (char)i; }
