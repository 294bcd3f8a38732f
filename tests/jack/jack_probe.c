/* Plays a test signal into JACK and records what comes back, in the same process cycles.

   jack_probe OUT.raw SECONDS PLAY_1 PLAY_2 RECORD_1 RECORD_2 [MIDI_PORT CC_TIME CHANNEL NUMBER VALUE]...

   Two clients: "probe_play" plays the signal on two ports and MIDI on a third, and
   "probe_rec" records three ports: the played signal itself and the two given ports.
   JACK runs the player before the client under test and the recorder after it within
   each cycle, so the lag between the recorded reference and the recorded output is the
   client's own latency, free of JACK's buffering.

   The signal: silence, a click at 0.5 s, silence, a 440 Hz sine at 0.3 from 1.0 s on.
   OUT.raw holds interleaved 32-bit floats: reference, record 1, record 2.
   Exit codes: 0 done, 2 no JACK server, 1 any other failure. */
#include <jack/jack.h>
#include <jack/midiport.h>

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_CC 16

typedef struct { long frame; unsigned char bytes[3]; int sent; } Cc;

static jack_client_t* player;
static jack_client_t* recorder;
static jack_port_t* playPorts[2];
static jack_port_t* midiPort;
static jack_port_t* recordPorts[3];

static float* signalData;
static float* recording;
static long totalFrames;
static volatile int started;
static volatile long playFrame;
static volatile long recordFrame;
static volatile long playCycles;
static volatile long recordCycles;
static Cc ccs[MAX_CC];
static int numCcs;

static int play (jack_nframes_t n, void* arg)
{
    (void) arg;
    float* out[2] = { jack_port_get_buffer (playPorts[0], n), jack_port_get_buffer (playPorts[1], n) };
    void* midi = midiPort != NULL ? jack_port_get_buffer (midiPort, n) : NULL;
    const long start = playFrame;

    if (midi != NULL)
        jack_midi_clear_buffer (midi);

    ++playCycles;

    if (! started)
    {
        memset (out[0], 0, n * sizeof (float));
        memset (out[1], 0, n * sizeof (float));
        return 0;
    }

    for (jack_nframes_t i = 0; i < n; ++i)
    {
        const long f = start + (long) i;
        const float s = f < totalFrames ? signalData[f] : 0.0f;
        out[0][i] = s;
        out[1][i] = s;
    }

    for (int c = 0; c < numCcs && midi != NULL; ++c)
        if (! ccs[c].sent && ccs[c].frame < start + (long) n)
        {
            const jack_nframes_t offset = ccs[c].frame > start ? (jack_nframes_t) (ccs[c].frame - start) : 0;
            if (jack_midi_event_write (midi, offset, ccs[c].bytes, 3) == 0)
                ccs[c].sent = 1;
        }

    playFrame = start + (long) n;
    return 0;
}

static int record (jack_nframes_t n, void* arg)
{
    (void) arg;
    const float* in[3];
    for (int p = 0; p < 3; ++p)
        in[p] = jack_port_get_buffer (recordPorts[p], n);

    ++recordCycles;

    if (! started)
        return 0;

    const long start = recordFrame;
    for (jack_nframes_t i = 0; i < n && start + (long) i < totalFrames; ++i)
        for (int p = 0; p < 3; ++p)
            recording[(start + (long) i) * 3 + p] = in[p][i];

    recordFrame = start + (long) n;
    return 0;
}

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

static void fail (const char* what)
{
    fprintf (stderr, "jack_probe: %s\n", what);
    exit (1);
}

int main (int argc, char** argv)
{
    if (argc < 7 || (argc - 7) % 5 != 0)
    {
        fprintf (stderr, "usage: jack_probe OUT.raw SECONDS PLAY_1 PLAY_2 RECORD_1 RECORD_2 [MIDI_PORT TIME CHANNEL NUMBER VALUE]...\n");
        return 1;
    }

    /* A server that is busy with a slow cycle on a loaded machine refuses new clients for a
       while: try again until a deadline. */
    jack_status_t status = 0;
    const double openedBy = now() + 60.0;
    while ((player = jack_client_open ("probe_play", JackNoStartServer, &status)) == NULL && now() < openedBy)
        usleep (200000);
    if (player == NULL)
    {
        fprintf (stderr, "jack_probe: no JACK server took the player within 60 s (status 0x%x)\n", (unsigned) status);
        return 2;
    }
    while ((recorder = jack_client_open ("probe_rec", JackNoStartServer, &status)) == NULL && now() < openedBy)
        usleep (200000);
    if (recorder == NULL)
    {
        fprintf (stderr, "jack_probe: the JACK server did not take the recorder within 60 s (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    const double rate = jack_get_sample_rate (player);
    totalFrames = (long) (atof (argv[2]) * rate);
    signalData = calloc ((size_t) totalFrames, sizeof (float));
    recording = calloc ((size_t) totalFrames * 3, sizeof (float));
    if (signalData == NULL || recording == NULL)
        fail ("out of memory");

    const long click = (long) (0.5 * rate);
    if (click < totalFrames)
        signalData[click] = 0.9f;
    for (long f = (long) (1.0 * rate); f < totalFrames; ++f)
        signalData[f] = (float) (0.3 * sin (2.0 * M_PI * 440.0 * (double) f / rate));

    const char* midiTarget = NULL;
    for (int a = 7; a + 4 < argc && numCcs < MAX_CC; a += 5, ++numCcs)
    {
        midiTarget = argv[a];
        ccs[numCcs].frame = (long) (atof (argv[a + 1]) * rate);
        ccs[numCcs].bytes[0] = (unsigned char) (0xb0 | ((atoi (argv[a + 2]) - 1) & 0x0f));
        ccs[numCcs].bytes[1] = (unsigned char) (atoi (argv[a + 3]) & 0x7f);
        ccs[numCcs].bytes[2] = (unsigned char) (atoi (argv[a + 4]) & 0x7f);
    }

    playPorts[0] = jack_port_register (player, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    playPorts[1] = jack_port_register (player, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (midiTarget != NULL)
        midiPort = jack_port_register (player, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    recordPorts[0] = jack_port_register (recorder, "reference", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recordPorts[1] = jack_port_register (recorder, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    recordPorts[2] = jack_port_register (recorder, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (playPorts[0] == NULL || playPorts[1] == NULL || recordPorts[0] == NULL || recordPorts[1] == NULL
        || recordPorts[2] == NULL || (midiTarget != NULL && midiPort == NULL))
        fail ("cannot register ports");

    jack_set_process_callback (player, play, NULL);
    jack_set_process_callback (recorder, record, NULL);

    if (jack_activate (recorder) != 0)
        fail ("cannot activate the recorder");

    const char* connections[][2] = {
        { "probe_play:out_1", "probe_rec:reference" },
        { "probe_play:out_1", argv[3] },
        { "probe_play:out_2", argv[4] },
        { argv[5], "probe_rec:in_1" },
        { argv[6], "probe_rec:in_2" },
        { "probe_play:midi_out", midiTarget },
    };

    if (jack_activate (player) != 0)
        fail ("cannot activate the player");

    for (size_t c = 0; c < sizeof connections / sizeof connections[0]; ++c)
        if (connections[c][1] != NULL && jack_connect (player, connections[c][0], connections[c][1]) != 0)
        {
            fprintf (stderr, "jack_probe: cannot connect %s to %s\n", connections[c][0], connections[c][1]);
            return 1;
        }

    /* The signal starts once both clients have run whole cycles with every connection in
       place. Player and recorder may start a cycle apart; the recorded reference keeps the
       two recorded outputs aligned. A loaded machine may run the cycles slowly, so the
       deadline (for both waits together) is generous, and each wait says what it saw. */
    const double limit = 60.0 + 4.0 * atof (argv[2]);
    const long playAtConnect = playCycles, recordAtConnect = recordCycles;
    const double since = now();
    while (playCycles < playAtConnect + 2 || recordCycles < recordAtConnect + 2)
    {
        if (now() - since > limit)
        {
            fprintf (stderr, "jack_probe: the JACK server ran no cycle with the connections in place within %.0f s"
                             " (player %ld, recorder %ld cycles since)\n",
                     limit, playCycles - playAtConnect, recordCycles - recordAtConnect);
            return 1;
        }
        usleep (1000);
    }
    started = 1;

    while (recordFrame < totalFrames)
    {
        if (now() - since > limit)
        {
            fprintf (stderr, "jack_probe: the JACK server stopped running the clients: %ld of %ld frames recorded within %.0f s\n",
                     (long) recordFrame, totalFrames, limit);
            return 1;
        }
        usleep (10000);
    }

    jack_deactivate (player);
    jack_deactivate (recorder);

    FILE* out = fopen (argv[1], "wb");
    if (out == NULL || fwrite (recording, sizeof (float) * 3, (size_t) totalFrames, out) != (size_t) totalFrames)
        fail ("cannot write the recording");
    fclose (out);

    jack_client_close (player);
    jack_client_close (recorder);
    return 0;
}
