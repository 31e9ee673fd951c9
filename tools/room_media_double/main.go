// The room media test server: the signalling websocket of the room media service, as far as our
// client uses it, over one publisher and one subscriber peer connection per participant. RTP is
// forwarded as it comes, never decoded, so end-to-end encrypted frames pass untouched. A control
// route lets tests drop, stall, mute and remove participants and see the tracks it forwards.
//
// It listens on 127.0.0.1 only and prints "listening http://127.0.0.1:<port>" once it does.
package main

import (
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"os"
)

func main() {
	port := flag.Int("port", 0, "port on 127.0.0.1 (0: any free one)")
	exitWithStdin := flag.Bool("exit-with-stdin", false, "exit when standard input closes")
	verbose := flag.Bool("verbose", false, "log every signalling message")
	hook := flag.String("webhook", "", "where to POST room events (participant_left), if anywhere")
	flag.Parse()

	server := newServer(*verbose)
	server.hook = newWebhook(*hook)
	mux := http.NewServeMux()
	mux.HandleFunc("/rtc", server.serveSignal)
	server.routeControl(mux)

	listener, err := net.Listen("tcp4", fmt.Sprintf("127.0.0.1:%d", *port))
	if err != nil {
		log.Fatalf("room media double: %v", err)
	}
	if *exitWithStdin {
		go func() {
			_, _ = io.Copy(io.Discard, os.Stdin)
			os.Exit(0)
		}()
	}
	fmt.Printf("listening http://%s\n", listener.Addr().String())
	_ = os.Stdout.Sync()
	log.Fatal(http.Serve(listener, mux))
}
