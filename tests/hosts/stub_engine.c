/* A library named as the engine (soname libquorvane.so.2) that is not the
   engine: another copy of that name found first along LD_LIBRARY_PATH. */
int qv_stub_engine_version(void) { return 1; }
