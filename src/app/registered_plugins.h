// Every plug-in class the application can construct by name. Main thread; the host
// environment's builder calls it once for each environment.
#pragma once

class NROPluginRegistry;

void NRORegisterPluginClasses(NROPluginRegistry& registry);
