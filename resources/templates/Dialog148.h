// Dialog148.h - dialog template 148, the "Parameter" page, and its control IDs.
#pragma once

#include "DialogTemplate.h"

const DialogTemplate &Dialog148();
