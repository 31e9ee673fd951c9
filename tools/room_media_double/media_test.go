package main

// The server's media path with pion on both ends: what a publisher sends reaches a subscriber byte
// for byte, the server counts the payloads that end in the frame encryption trailer, and the audio
// level header extension makes a speaker.

import (
	"bytes"
	"encoding/json"
	"net/http"
	"net/http/httptest"
	"strings"
	"sync"
	"testing"
	"time"

	"github.com/gorilla/websocket"
	"github.com/pion/rtp"
	"github.com/pion/webrtc/v3"
	"google.golang.org/protobuf/proto"

	rs "plimo/roomsignal"
)

type testClient struct {
	t         *testing.T
	ws        *websocket.Conn
	wmu       sync.Mutex
	responses chan *rs.SignalResponse
	join      *rs.JoinResponse
}

func token(identity, room string) string {
	claims, _ := json.Marshal(map[string]interface{}{"sub": identity, "video": map[string]string{"room": room}})
	return "e30." + strings.TrimRight(b64(claims), "=") + "."
}

func dial(t *testing.T, server *httptest.Server, identity string) *testClient {
	url := "ws" + strings.TrimPrefix(server.URL, "http") + "/rtc?access_token=" + token(identity, "media") +
		"&auto_subscribe=0&protocol=12"
	ws, _, err := websocket.DefaultDialer.Dial(url, nil)
	if err != nil {
		t.Fatalf("dial: %v", err)
	}
	c := &testClient{t: t, ws: ws, responses: make(chan *rs.SignalResponse, 256)}
	go func() {
		for {
			_, data, err := ws.ReadMessage()
			if err != nil {
				close(c.responses)
				return
			}
			var response rs.SignalResponse
			if proto.Unmarshal(data, &response) == nil {
				c.responses <- &response
			}
		}
	}()
	c.join = c.next(func(r *rs.SignalResponse) bool { return r.GetJoin() != nil }).GetJoin()
	return c
}

func (c *testClient) send(request *rs.SignalRequest) {
	data, _ := proto.Marshal(request)
	c.wmu.Lock()
	defer c.wmu.Unlock()
	_ = c.ws.WriteMessage(websocket.BinaryMessage, data)
}

// next waits for the first response that `match` takes; others pass to `other` when given.
func (c *testClient) next(match func(*rs.SignalResponse) bool) *rs.SignalResponse {
	deadline := time.After(15 * time.Second)
	for {
		select {
		case r, ok := <-c.responses:
			if !ok {
				c.t.Fatal("the signalling connection closed")
			}
			if match(r) {
				return r
			}
		case <-deadline:
			c.t.Fatal("no such response in time")
		}
	}
}

// trickle sends a peer connection's candidates to the server.
func (c *testClient) trickle(pc *webrtc.PeerConnection, target rs.SignalTarget) {
	pc.OnICECandidate(func(candidate *webrtc.ICECandidate) {
		if candidate == nil {
			return
		}
		init, _ := json.Marshal(candidate.ToJSON())
		c.send(&rs.SignalRequest{Message: &rs.SignalRequest_Trickle{Trickle: &rs.TrickleRequest{
			CandidateInit: string(init), Target: target}}})
	})
}

func addCandidate(pc *webrtc.PeerConnection, trickle *rs.TrickleRequest) {
	var init webrtc.ICECandidateInit
	if json.Unmarshal([]byte(trickle.CandidateInit), &init) == nil {
		_ = pc.AddICECandidate(init)
	}
}

func TestForwardedAudioArrivesUntouchedWithItsTrailerAndMakesASpeaker(t *testing.T) {
	s := newServer(false)
	mux := http.NewServeMux()
	mux.HandleFunc("/rtc", s.serveSignal)
	s.routeControl(mux)
	server := httptest.NewServer(mux)
	defer server.Close()

	a := dial(t, server, "a")
	b := dial(t, server, "b")

	// a publishes one encrypted microphone track.
	a.send(&rs.SignalRequest{Message: &rs.SignalRequest_AddTrack{AddTrack: &rs.AddTrackRequest{Cid: "mic",
		Name: "microphone", Source: rs.TrackSource_MICROPHONE, Encryption: rs.Encryption_GCM, DisableRed: true}}})
	published := a.next(func(r *rs.SignalResponse) bool { return r.GetTrackPublished() != nil }).GetTrackPublished()
	local, _ := webrtc.NewTrackLocalStaticRTP(webrtc.RTPCodecCapability{MimeType: webrtc.MimeTypeOpus, ClockRate: 48000,
		Channels: 2}, "mic", "stream")
	publisher, _ := peerAPI.NewPeerConnection(webrtc.Configuration{})
	defer publisher.Close()
	sender, _ := publisher.AddTrack(local)
	a.trickle(publisher, rs.SignalTarget_PUBLISHER)
	offer, _ := publisher.CreateOffer(nil)
	_ = publisher.SetLocalDescription(offer)
	a.send(&rs.SignalRequest{Message: &rs.SignalRequest_Offer{Offer: &rs.SessionDescription{Type: "offer", Sdp: offer.SDP}}})
	go func() {
		for r := range a.responses {
			if answer := r.GetAnswer(); answer != nil {
				_ = publisher.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: answer.Sdp})
			} else if trickle := r.GetTrickle(); trickle != nil {
				addCandidate(publisher, trickle)
			}
		}
	}()

	// b subscribes and answers the server's offer.
	subscriber, _ := peerAPI.NewPeerConnection(webrtc.Configuration{})
	defer subscriber.Close()
	b.trickle(subscriber, rs.SignalTarget_SUBSCRIBER)
	received := make(chan []byte, 64)
	subscriber.OnTrack(func(remote *webrtc.TrackRemote, _ *webrtc.RTPReceiver) {
		for {
			packet, _, err := remote.ReadRTP()
			if err != nil {
				return
			}
			received <- append([]byte(nil), packet.Payload...)
		}
	})
	b.send(&rs.SignalRequest{Message: &rs.SignalRequest_Subscription{Subscription: &rs.UpdateSubscription{
		TrackSids: []string{published.Track.Sid}, Subscribe: true}}})
	speaker := make(chan string, 16)
	go func() {
		for r := range b.responses {
			switch {
			case r.GetOffer() != nil:
				_ = subscriber.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer, SDP: r.GetOffer().Sdp})
				answer, _ := subscriber.CreateAnswer(nil)
				_ = subscriber.SetLocalDescription(answer)
				b.send(&rs.SignalRequest{Message: &rs.SignalRequest_Answer{Answer: &rs.SessionDescription{Type: "answer",
					Sdp: answer.SDP}}})
			case r.GetTrickle() != nil:
				addCandidate(subscriber, r.GetTrickle())
			case r.GetSpeakersChanged() != nil:
				for _, info := range r.GetSpeakersChanged().Speakers {
					if info.Active {
						speaker <- info.Sid
					}
				}
			}
		}
	}()

	// Frames shaped as encrypted ones: a clear byte, ciphertext and tag, the IV, its length, key index 3.
	frame := append([]byte{0x78}, bytes.Repeat([]byte{0xA5}, 40)...)
	frame = append(frame, bytes.Repeat([]byte{0x11}, 12)...)
	frame = append(frame, 12, 3)
	levelID := 0
	var got []byte
	deadline := time.Now().Add(15 * time.Second)
	for seq := uint16(1); got == nil && time.Now().Before(deadline); seq++ {
		if levelID == 0 {
			for _, ext := range sender.GetParameters().HeaderExtensions {
				if ext.URI == audioLevelURI {
					levelID = ext.ID
				}
			}
		}
		packet := &rtp.Packet{Header: rtp.Header{Version: 2, PayloadType: 111, SequenceNumber: seq,
			Timestamp: uint32(seq) * 960}, Payload: frame}
		if levelID != 0 {
			level, _ := (&rtp.AudioLevelExtension{Level: 20, Voice: true}).Marshal()
			_ = packet.SetExtension(uint8(levelID), level)
		}
		_ = local.WriteRTP(packet)
		select {
		case got = <-received:
		case <-time.After(20 * time.Millisecond):
		}
	}
	if !bytes.Equal(got, frame) {
		t.Fatalf("the subscriber got %x, not the frame sent", got)
	}
	if levelID == 0 {
		t.Fatal("the audio level extension was not negotiated")
	}
	// Loud packets go on until the server names the speaker.
	stop := make(chan struct{})
	go func() {
		for seq := uint16(5000); ; seq++ {
			select {
			case <-stop:
				return
			case <-time.After(20 * time.Millisecond):
			}
			packet := &rtp.Packet{Header: rtp.Header{Version: 2, PayloadType: 111, SequenceNumber: seq,
				Timestamp: uint32(seq) * 960}, Payload: frame}
			level, _ := (&rtp.AudioLevelExtension{Level: 20, Voice: true}).Marshal()
			_ = packet.SetExtension(uint8(levelID), level)
			_ = local.WriteRTP(packet)
		}
	}()
	defer close(stop)
	select {
	case sid := <-speaker:
		if sid != a.join.Participant.Sid {
			t.Fatalf("speaker %s, not a (%s)", sid, a.join.Participant.Sid)
		}
	case <-time.After(10 * time.Second):
		t.Fatal("no speaker in time")
	}

	// Frames the server injects replace forwarded ones, with the join answer's trailer after them.
	if !bytes.Equal(a.join.SifTrailer, sifTrailer) {
		t.Fatalf("the join answer's trailer is %q", a.join.SifTrailer)
	}
	request := httptest.NewRequest("POST", "/control/inject?identity=a&hex=f8fffe&sif=1&count=5", nil)
	mux.ServeHTTP(httptest.NewRecorder(), request)
	want := append([]byte{0xf8, 0xff, 0xfe}, sifTrailer...)
	injected := false
	for deadline := time.After(10 * time.Second); !injected; {
		select {
		case payload := <-received:
			injected = bytes.Equal(payload, want)
		case <-deadline:
			t.Fatal("no injected frame arrived")
		}
	}

	s.mu.Lock()
	defer s.mu.Unlock()
	track := s.byIdentity("a", "").tracks[published.Track.Sid]
	if track.packets == 0 || track.trailered != track.packets-track.injected {
		t.Fatalf("%d packets, %d injected, %d with the trailer", track.packets, track.injected, track.trailered)
	}
	if track.info.Encryption != rs.Encryption_GCM {
		t.Fatalf("encryption %v", track.info.Encryption)
	}
}
