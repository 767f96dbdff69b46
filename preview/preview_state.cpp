/*
 * The one PreviewState, reached through g_preview by the dialog and its worker threads.
 */
#include "preview/preview_state.h"

PreviewState g_preview;
