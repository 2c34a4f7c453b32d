#!/usr/bin/python3
"""An RTSP camera stand-in for tests: a GStreamer RTSP server on 127.0.0.1
serving one live H.264 test picture, optionally with a test tone as G.711
u-law, A-law or Opus, optionally behind Basic authentication. It quits by
itself after --lifetime seconds, so a forgotten server never lingers."""

import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

AUDIO = {
    "none": "",
    "mulaw": " audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1"
    " ! mulawenc ! rtppcmupay name=pay1",
    "alaw": " audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1"
    " ! alawenc ! rtppcmapay name=pay1",
    "opus": " audiotestsrc is-live=true ! audio/x-raw,rate=48000,channels=1"
    " ! opusenc ! rtpopuspay name=pay1",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--path", default="/stream")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--rate", type=int, default=15)
    parser.add_argument("--audio", choices=sorted(AUDIO), default="mulaw")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--lifetime", type=int, default=120)
    args = parser.parse_args()

    Gst.init(None)
    launch = (
        "( videotestsrc is-live=true pattern=ball"
        " ! video/x-raw,width=%d,height=%d,framerate=%d/1"
        " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d"
        " ! rtph264pay name=pay0 pt=96 config-interval=1%s )"
        % (args.width, args.height, args.rate, args.rate, AUDIO[args.audio])
    )
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    if args.user or args.password:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        server.set_auth(auth)
        factory.add_role_from_structure(
            Gst.Structure.new_from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
            )
        )
    server.get_mount_points().add_factory(args.path, factory)
    if server.attach(None) == 0:
        print("error attach", flush=True)
        return 1

    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(args.lifetime, loop.quit)
    print("listening %d" % args.port, flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
