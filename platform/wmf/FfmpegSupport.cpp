/*
 * Scales 64-bit quantities through a 128-bit product and builds resampler contexts, leaving the
 * caller either one ready to convert or a null pointer with an error.
 */
#include "wmf/FfmpegSupport.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace wmf {

uint64_t ScaleTime(uint64_t value, uint64_t multiplier, uint64_t divisor)
{
    if (divisor == 0)
        return 0;
    // The wide product keeps intermediate values exact: 2^50 × 10^7 / 10^7 gives 2^50 back,
    // although the product passes 2^64.
    unsigned __int128 result = static_cast<unsigned __int128>(value) * multiplier / divisor;
    return result > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(result);
}

HRESULT OpenResampler(SwrContext** swr, const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                      int outChannels, AVSampleFormat outFormat, int outRate)
{
    swr_free(swr);
    AVChannelLayout in{};
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, inLayout.nb_channels);
    else if (av_channel_layout_copy(&in, &inLayout) < 0)
        return E_OUTOFMEMORY;
    AVChannelLayout out{};
    av_channel_layout_default(&out, outChannels);
    int result = swr_alloc_set_opts2(swr, &out, outFormat, outRate, &in, inFormat, inRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    // swr_init can refuse options that the allocation accepted, so both failures free and null the
    // context.
    if (result < 0 || swr_init(*swr) < 0) {
        swr_free(swr);
        return E_FAIL;
    }
    return S_OK;
}

} // namespace wmf
