// The program a render child executes right after its fork: the render then
// runs in a clean process image (see Render/tasks/ChildProgram.h).
#include "tasks/ChildProgram.h"

int main(int argc, char** argv) { return qv_child_program_main(argc, argv); }
