// Stand-ins until the receive side of the main window is wired.
#include "quorbel/quorbelmain.h"

#include "platform/comport.h"

void TQuorbelForm::ResetStreamBuffer(bool purgePort)
{
    if (purgePort)
        ComPort->ClearBuffer(true, true);
}

void TQuorbelForm::ClearRXFrames()
{
}
