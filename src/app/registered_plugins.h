// Every plug-in class the application can construct by name. Main thread, once, before
// the host loads.
#pragma once

void NRORegisterPluginClasses();
