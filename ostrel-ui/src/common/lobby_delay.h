#pragma once
// Input delay and prediction defaults of a netplay match, in 60 Hz frames,
// from the largest round-trip time to a peer.

int np_rb_delay_frames_from_rtt_ms(int rtt_ms);
int np_delay_frames_from_rtt_ms(int rtt_ms);
int launcher_delay_sync_frames_from_rtt_ms(int rtt_ms);
int np_rb_prediction_frames_from_rtt_ms(int rtt_ms, int delay_frames);
