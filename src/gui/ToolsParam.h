/* The tool query that a host program asks of Ferrule, after a fixed handshake.
   Plain C, so that a host written in any language can call it. */
#ifndef FERRULE_TOOLS_PARAM_H
#define FERRULE_TOOLS_PARAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The word the host passes to ask a tool to identify itself, and the word the
   tool answers with. */
#define FERRULE_TOOLS_REQUEST_WORD 0x4C4F4F54 /* "TOOL" */
#define FERRULE_TOOLS_ANSWER_WORD  0x4C555246 /* "FRUL" */

/* String-table ids handed to the host: the tool's name and its (empty,
   quoted) parameter text. */
#define FERRULE_TOOLS_NAME_ID   120
#define FERRULE_TOOLS_PARAMS_ID 121

/* When *request holds the request word: replaces it by the answer word,
   stores the two string ids and returns 0. Otherwise, or when any pointer is
   null, returns -1 and writes nothing. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int32_t GetToolsParam(int32_t* request, int32_t* firstId, int32_t* secondId);

#ifdef __cplusplus
}
#endif

#endif
