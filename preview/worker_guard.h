#pragma once
// Runs the work of a preview worker thread so that neither a C++ exception
// nor a hardware fault (access violation and the like, which GCC cannot
// catch with __try) escapes: either one ends the opening with fault_text as
// the error. After a fault the thread ends at once.
void RunGuarded(void (*work)(), const wchar_t* fault_text);
