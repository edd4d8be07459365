// The operating-system services the engine needs, behind interfaces of our own (Linux).
#pragma once
