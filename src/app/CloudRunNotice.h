#pragma once

// The record lives with the cloud client, which raises the notices.
#include "cloud/CloudRunNotice.h"
