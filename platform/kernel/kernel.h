// Everything of the kernel stand-in, for code that uses many of its services.
#pragma once

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device_interface.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/fault.h"
#include "platform/kernel/io.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_notification.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/types.h"
#include "platform/kernel/version.h"
#include "platform/kernel/workitem.h"
