// An encoder module built against another version of the module interface: the recorder must refuse it.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT int nuvra_audio_encoder_module_version()
{
    return 99;
}

extern "C" Q_DECL_EXPORT const void* nuvra_audio_encoder_module()
{
    return nullptr;
}
