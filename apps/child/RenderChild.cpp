// The program a render child executes right after its fork: the render then
// runs in a clean process image (see Render/tasks/ChildProgram.h).
#include "tasks/ChildProgram.h"

#if defined(__SANITIZE_THREAD__)
// A child ends with _exit once its render has reported, its threads (the GL
// driver's, the encoder's) left running: no leak of a process that ends.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

int main(int argc, char** argv) { return qv_child_program_main(argc, argv); }
