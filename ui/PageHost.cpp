/*
 * Implements the check that pages run before a library call, based on the host's shared connection
 * handle.
 */
#include "ui/PageHost.h"

#include "ui/Prompts.h"

bool PageHost::CheckConnection()
{
    if (ConnectionHandle != 0)
        return true;
    Prompts::Current().MessageBox(HostWindow(), QStringLiteral("Please select device first!"), kAppTitle,
                                  PromptButtons::Ok, PromptIcon::None);
    return false;
}
