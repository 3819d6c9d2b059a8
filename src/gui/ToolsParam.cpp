// The tool query. It reads no global state, so any thread may call it at any
// time after the module is loaded, also when no window exists.
#include "ToolsParam.h"

extern "C" int32_t GetToolsParam(int32_t* request, int32_t* firstId, int32_t* secondId)
{
    if (request == nullptr || firstId == nullptr || secondId == nullptr)
        return -1;
    if (*request != static_cast<int32_t>(FERRULE_TOOLS_REQUEST_WORD))
        return -1;
    *request = static_cast<int32_t>(FERRULE_TOOLS_ANSWER_WORD);
    *firstId = FERRULE_TOOLS_NAME_ID;
    *secondId = FERRULE_TOOLS_PARAMS_ID;
    return 0;
}
