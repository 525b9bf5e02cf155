#include "app/CVornetCamDlg.h"

// The capture graph is built by the capture layer; until then there is none.
HRESULT CVornetCamDlg::InitStillGraph()
{
    return -1;
}

HRESULT CVornetCamDlg::PauseGraphs(BOOL)
{
    return 0;
}

void CVornetCamDlg::ClearGraphs()
{
}

void CVornetCamDlg::OnAdjustcamera()
{
}
