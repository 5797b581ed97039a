#include "history/edit_prompts.h"
