#include "TextPane.h"
